// Credential files and the UNIX ids of a login context.
#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pamcell {

// Gives the credential files of one pag to the user. The pag is written as eight hex digits, so
// 0x1a2b names dcecred_00001a2b and the same name with each suffix. Files that cannot be opened or
// changed are skipped without a report.
void chown_creds(unsigned32 pag, uid_t uid, gid_t gid)
{
    fn_trace t(__func__);
    static const char *const suffixes[] = {"", ".data", ".nc", ".data.db"};
    const std::string dir = dcelocal_dir();
    for (const char *suffix : suffixes) {
        char path[1024];
        int n = std::snprintf(path, sizeof path, "%s/var/security/creds/dcecred_%08x%s", dir.c_str(), pag, suffix);
        // A cut-off path would name some other file, so it is skipped.
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        // the opened file is changed, never what a link points to
        int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Absent files and symbolic links end up here. O_NONBLOCK keeps the open from waiting on a
        // FIFO.
        if (fd < 0)
            continue;
        // Type check and ownership change both use the descriptor, so they act on the same file
        // even if the path is replaced meanwhile.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            (void)!fchown(fd, uid, gid);
        close(fd);
    }
}

namespace {

// the UNIX number of a version-2 (DCE security) UUID, else -1
uint32_t unix_number(const uuid_t &u)
{
    fn_trace t(__func__);
    // The version is the top four bits: 0x21d3 shifted right by 12 gives 2.
    if (((u.time_hi_and_version >> 12) & 0xf) != 2)
        return t.ret(static_cast<uint32_t>(-1));
    return t.ret(u.time_low);
}

} // namespace

// Either pointer may be null, and with both null the context is not queried. An id of -1 can come
// back with an ok status, when its UUID is not version 2, so callers must check the ids as well.
void find_real_unix_ids(sec_login_handle_t lc, uid_t *uid, gid_t *gid, error_status_t *status)
{
    fn_trace t(__func__);
    *status = error_status_ok;
    if (!uid && !gid)
        return;
    if (uid)
        *uid = static_cast<uid_t>(-1);
    if (gid)
        *gid = static_cast<gid_t>(-1);
    sec_login_net_info_t info{};
    sec_login_inquire_net_info(lc, &info, status);
    // An uncertified identity still supplies ids, and its status is turned into ok below.
    if (*status != error_status_ok && *status != sec_login_s_not_certified)
        return;
    *status = error_status_ok;
    if (uid)
        *uid = unix_number(info.pac.principal.uuid);
    if (gid)
        *gid = unix_number(info.pac.group.uuid);
    sec_login_free_net_info(&info);
}

// Disposes of the context when its data is dropped. The silent bit is masked out first, so a value
// holding only that bit counts as status 0 and releases the context; any remaining status purges
// it, credentials included. A replace leaves it untouched. The handle is passed by value, so the
// caller's copy is stale afterwards.
void lc_cleanup_status(sec_login_handle_t lc, int status_bits, int data_replace, int data_silent)
{
    fn_trace t(__func__);
    if (!lc || (status_bits & data_replace))
        return;
    int status = status_bits & ~(data_replace | data_silent);
    error_status_t st;
    if (status != 0)
        sec_login_purge_context(&lc, &st);
    else
        sec_login_release_context(&lc, &st); // the files stay for the session
}

} // namespace pamcell
