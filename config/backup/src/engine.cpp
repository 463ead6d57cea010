// Component file lists and the frame around every archive operation.
#include "engine.h"

#include "engine_lists.h"
#include "messages.h"
#include "tar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

// Builds the list of paths for the component named by the flags and passes it to the tar code, to
// write an archive to a pipe or to extract one from it. Both entry points run the same frame:
// common_init turns cancellation off, takes this mutex and checks for the superuser, and
// common_term undoes what was done, also after a failure. Between them the path list is filled,
// turned into an argument vector, and the tar result is mapped to an engine code. The mutex lets
// one archive operation run at a time in the process.
dce_pthread_mutex_t vaultio_backup_mutex;

namespace {

using PathList = std::vector<std::string>;

void append(PathList &list, const char *const *source)
{
    for (; *source; ++source)
        list.emplace_back(*source);
}

// The caller must run common_term whatever this returns. locked and old_cancel are set on every
// path and tell it how much there is to undo.
long common_init(const char *caller, bool *locked, int *old_cancel)
{
    *locked = false;
    *old_cancel = dce_pthread_setcancel(DCE_CANCEL_OFF);
    if (*old_cancel == -1) {
        vaultio_backup_LogMsg(bak_cancel_off, caller, errno);
        return vaultio_internal;
    }
    if (dce_pthread_mutex_lock(&vaultio_backup_mutex) != 0) {
        vaultio_backup_LogMsg(bak_mutex_lock, caller, errno);
        return vaultio_internal;
    }
    *locked = true;
    // The mutex is already held here, so this return relies on common_term to release it.
    if (getuid() != 0)
        return vaultio_not_superuser;
    return 0;
}

// Releases in the reverse order of common_init: mutex first, then cancellation. Cancellation is
// turned on again only if it was on before; an old_cancel of -1, from a failed switch, matches
// nothing and is left alone.
long common_term(const char *caller, long result, bool locked, int old_cancel)
{
    long code = 0;
    if (locked && dce_pthread_mutex_unlock(&vaultio_backup_mutex) != 0) {
        vaultio_backup_LogMsg(bak_mutex_unlock, caller, errno);
        code = vaultio_internal;
    }
    if (old_cancel == DCE_CANCEL_ON && dce_pthread_setcancel(DCE_CANCEL_ON) == -1) {
        vaultio_backup_LogMsg(bak_cancel_on, caller, errno);
        code = vaultio_internal;
    }
    // The operation's own failure wins; a clean-up failure is reported only when the operation
    // gave 0.
    return result ? result : code;
}

// first line of a file without its new line; false when there is none
bool first_line(FILE *f, std::string *line)
{
    char buf[1024];
    if (!std::fgets(buf, sizeof buf, f))
        return false;
    *line = buf;
    // The last line of a file may lack its new line and is then kept whole. A blank line gives
    // true with empty text, which callers can tell from the end of the file.
    if (!line->empty() && line->back() == '\n')
        line->pop_back();
    return true;
}

// Gathers the CDS paths: the cache files if a version is recorded, the fixed lists, then three
// files for each clearinghouse named in the cds_files list. Any failure other than a missing cache
// version file or an unopened clearinghouse list ends the backup before an archive is made.
long cds_list(PathList &list)
{
    FILE *f = std::fopen(vaultio_backup_cdsCacheVersion, "r");
    if (!f && errno != ENOENT) {
        // errno is saved first because writing the first message may change it before the second
        // one reports it.
        int e = errno;
        vaultio_backup_LogMsg(bak_cache_version);
        vaultio_backup_LogMsg(bak_cache_version_open, vaultio_backup_cdsCacheVersion, e);
        return vaultio_internal;
    }
    if (f) {
        std::string version;
        bool have = first_line(f, &version);
        if (std::fclose(f) != 0) {
            vaultio_backup_LogMsg(bak_cache_version_close, vaultio_backup_cdsCacheVersion, errno);
            return vaultio_internal;
        }
        // an empty version file names no cache file: the cache is left out
        if (have && !version.empty()) {
            // A version file holding "12" adds the path ending in cds_cache.12, and then the
            // version file itself.
            list.push_back(vaultio_backup_cdsCachePrefix + version);
            list.emplace_back(vaultio_backup_cdsCacheVersion);
        }
    }
    append(list, vaultio_backup_cdsCommonList);
    append(list, vaultio_backup_cdsServerList);
    append(list, vaultio_backup_gdaServerList);

    FILE *chs = std::fopen(vaultio_backup_cdsFiles, "r");
    if (!chs) {
        vaultio_backup_LogMsg(bak_no_ch_list, vaultio_backup_cdsFiles, errno);
        // Without a clearinghouse list the backup goes on with the paths gathered so far; the
        // message is the only sign of it.
        return 0;
    }
    long rc = 0;
    std::string line;
    while (rc == 0 && first_line(chs, &line)) {
        if (line.empty())
            continue;
        fixClearinghouseFileName(line.data());
        // A clearinghouse line X whose version file holds 7 gives X.version, X.checkpoint7 and
        // X.tlog7. The name is rewritten in place first, so all three are built from the fixed
        // form.
        std::string vfile = line + ".version";
        FILE *v = std::fopen(vfile.c_str(), "r");
        if (!v) {
            vaultio_backup_LogMsg(bak_ch_version_open, vfile.c_str());
            rc = vaultio_internal;
            break;
        }
        std::string w;
        bool have = first_line(v, &w);
        if (std::fclose(v) != 0) {
            vaultio_backup_LogMsg(bak_ch_version_close, vfile.c_str());
            rc = vaultio_internal;
        } else if (!have) {
            vaultio_backup_LogMsg(bak_ch_version_empty, vfile.c_str());
            rc = vaultio_internal;
        } else {
            list.push_back(vfile);
            list.push_back(line + ".checkpoint" + w);
            list.push_back(line + ".tlog" + w);
        }
    }
    // The list is closed on every way out of the loop, but a close failure does not replace an
    // earlier error.
    if (std::fclose(chs) != 0 && rc == 0) {
        vaultio_backup_LogMsg(bak_ch_list_close, vaultio_backup_cdsFiles, errno);
        rc = vaultio_internal;
    }
    return rc;
}

// The additional security files: every white-space separated word of the list file under
// root; a missing file gives none.
void additional_list(const std::string &root, PathList &list)
{
    std::ifstream in(root + vaultio_backup_secAddCommonListFile);
    std::string word;
    while (in >> word)
        list.push_back(word);
}

// With comp_sec_common the list file is both read for its words and added itself, so a backup
// carries the list a later restore needs. comp_sec_addlist without comp_sec_common names the list
// file alone, which is the first pass of a security restore.
void security_list(unsigned long flags, const std::string &root, PathList &list)
{
    if (flags & comp_sec_common) {
        append(list, vaultio_backup_secCommonList);
        additional_list(root, list);
        list.emplace_back(vaultio_backup_secAddCommonListFile);
    } else if (flags & comp_sec_addlist) {
        list.emplace_back(vaultio_backup_secAddCommonListFile);
    }
    if (flags & comp_sec_master)
        append(list, vaultio_backup_secMasterList);
}

// A positive errno is moved above the engine's own small codes so that they cannot be confused:
// ENOENT, 2, becomes 0x10002 and not vaultio_not_superuser. Negative tar codes and 0 pass
// unchanged.
long from_tar(int rc)
{
    if (rc == ENOMEM)
        return vaultio_no_memory;
    return rc > 0 ? vaultio_errno_base + rc : rc;
}

// the tar code takes C strings it may rewrite in place
std::vector<char *> as_argv(PathList &list)
{
    // The pointers lead into the strings of list, so list must stay alive and unchanged while the
    // vector is in use. The closing null is not part of the count, which callers take from
    // list.size().
    std::vector<char *> argv;
    for (auto &p : list)
        argv.push_back(p.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

long VAULTIO_Local_GetBytes(unsigned long flags, pipe_t *pipe)
{
    const char *caller = "VAULTIO_Local_GetBytes";
    bool locked;
    int old_cancel;
    long result = common_init(caller, &locked, &old_cancel);
    if (result == 0) {
        // Running out of memory is caught here, inside the frame, so that common_term still
        // releases the mutex and restores cancellation.
        try {
            PathList list;
            // The first matching component wins: CDS before misc, misc before security.
            if (flags & comp_cds)
                result = cds_list(list);
            else if (flags & comp_misc)
                append(list, vaultio_backup_miscTarArgs);
            else if (flags & (comp_security | comp_sec_addlist))
                security_list(flags, "", list);
            if (result == 0) {
                std::vector<char *> argv = as_argv(list);
                result = from_tar(CreateArchive(pipe, "<pipe>", static_cast<int>(list.size()), argv.data()));
            }
        } catch (const std::bad_alloc &) {
            vaultio_backup_LogMsg(bak_alloc_name);
            result = vaultio_no_memory;
        }
    }
    return common_term(caller, result, locked, old_cancel);
}

long VAULTIO_Local_PutBytes(unsigned long flags, pipe_t *pipe, const char *root)
{
    const char *caller = "VAULTIO_Local_PutBytes";
    bool locked;
    int old_cancel;
    long result = common_init(caller, &locked, &old_cancel);
    if (result == 0) {
        try {
            PathList list;
            // For security the additional list is read from below the restore root: with "/tmp/r"
            // that is /tmp/r/opt/dcelocal/etc/cellsavesec.add. A root of "/" or null becomes an
            // empty prefix, so the path does not start with two slashes.
            if (flags & comp_cds)
                append(list, vaultio_backup_cdsTarExtractionArgs);
            else if (flags & comp_misc)
                append(list, vaultio_backup_miscTarArgs);
            else if (flags & (comp_security | comp_sec_addlist))
                // the list file the first pass restored under the root
                security_list(flags, root && std::strcmp(root, "/") != 0 ? root : "", list);
            std::vector<char *> argv = as_argv(list);
            result = from_tar(ExtractFiles(pipe, "<pipe>", static_cast<int>(list.size()), argv.data(), root));
        } catch (const std::bad_alloc &) {
            vaultio_backup_LogMsg(bak_alloc_name);
            result = vaultio_no_memory;
        }
        if (!(flags & comp_cds) && (flags & comp_misc)) {
            struct stat st;
            // lstat looks at the link itself, so a link whose target is absent counts as present
            // and is not made again.
            if (lstat(vaultio_backup_cfLink, &st) != 0 && errno == ENOENT)
                (void)symlink(vaultio_backup_cfTarget, vaultio_backup_cfLink);
        }
    }
    return common_term(caller, result, locked, old_cancel);
}
