// Writing this release's configuration from what the previous release recorded:
// protseqs.rpc, the host daemon's database, cellconf.dat, cfg.dat, cfgarg.dat and the
// files that carry user commands, the audit-wrap setting and the PAM cell over.
#include "cellconf/config_base.h"
#include "cellconf/config_data.h"
#include "cellconf/daemon_control.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "cellconf/process_runner.h"
#include "cellconf/script_commands.h"
#include "cellconf/strutil.h"
#include "text/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// Fixed-width fields take what fits, always ended.
void put(char *dst, size_t size, const std::string &src)
{
    // One byte is kept back for the terminator, so a field of 8 bytes takes at most 7 characters
    // and a longer source is cut without notice. The size must be at least 1: on 0 the subtraction
    // would wrap and the field would no longer bound the copy.
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// Follows symbolic links, so a dangling link counts as missing, and so does a path that stat
// cannot reach for some other reason.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// No separator is added: DcePath has to end in a slash and rel has to start without one.
std::string dce(const char *rel) { return std::string(DcePath) + rel; }

// The $TRUE and the inner quotes are for Tcl to read. CreateUserCmdFileIfNecessary may put
// kPostBlock straight after this text, so it has to end in a newline.
const char kPreBlock[] =
    "set pre_start_dce \"/etc/dce_modules/dce_pre dce_start 2>&1\"\nset pre_start_dce_fail_on_error $TRUE\n"
    "set pre_stop_dce \"/etc/dce_modules/dce_pre dce_stop 2>&1\"\nset pre_stop_dce_fail_on_error $TRUE\n";
const char kPostBlock[] =
    "set post_start_dce \"/etc/dce_modules/dce_post dce_start 2>&1\"\nset post_start_dce_fail_on_error $TRUE\n"
    "set post_stop_dce \"/etc/dce_modules/dce_post dce_stop 2>&1\"\nset post_stop_dce_fail_on_error $TRUE\n";

const char kLocalEnvFirst[] = "/etc/dce_modules/local_envf";
const char kLocalEnvLast[] = "/etc/dce_modules/local_envl";

// The command's output goes through a file in the installation into the log.
void log_command_output(const std::string &out)
{
    PrintAndLog("\n", MSG_LOG);
    AppendFileToLog(out.c_str());
    PrintAndLog("\n", MSG_LOG);
    EraseFile(out.c_str(), 1, 0);
}

} // namespace

// An existing file is kept as it stands. Otherwise the list is built from protseq_bits, so
// GetProtseqsInfo has to run first: it leaves at least one bit set, while no bits at all would
// give an empty text here.
unsigned WriteProtseqsFile(MigrateData *mig)
{
    std::string path = dce("etc/protseqs.rpc");
    if (exists(path))
        return 0;
    std::string text;
    const char *names[] = {"ncacn_ip_tcp", "ncadg_ip_udp", "ncacn_nb_stream"};
    // Bit i selects names[i], the same order in which GetProtseqsInfo sets the bits: 3 gives
    // ncacn_ip_tcp:ncadg_ip_udp, 4 gives ncacn_nb_stream alone.
    for (int i = 0; i < 3; ++i)
        if (mig->protseq_bits & (1 << i))
            text += (text.empty() ? "" : ":") + std::string(names[i]);
    return WriteFile(path.c_str(), text.c_str(), MSG_SCREEN | MSG_LOG, 1361);
}

unsigned RunDcedInit()
{
    // Ep.db is erased even when the rest of the database is kept, because this comes before the
    // Acl.db test.
    EraseFile(dce("var/dced/Ep.db").c_str(), 1, MSG_LOG);
    // An existing Acl.db means the database is already there. The test must stay ahead of the
    // emptying of var/dced, which would otherwise destroy it.
    if (exists(dce("var/dced/Acl.db")))
        return 0;
    // the database lies in var/dced (Ep.db and Acl.db above); that is the directory emptied
    EraseAllFilesInDir(dce("var/dced").c_str(), 0);
    std::string out = dce("migrate.log");
    EraseFile(out.c_str(), 1, 0);
    PutMsg(1367, EndMsg);
    std::string dced = dce("bin/dced");
    PrintAndLog("dced -i", MSG_LOG);
    // Standard output is redirected before 2>&1, so that both streams end up in the file; in the
    // other order the errors would miss it. The quoting keeps each path a single shell word.
    int rc = RunProgram(FormatText("%s -i > %s 2>&1", ShellQuote(dced).c_str(), ShellQuote(out).c_str()).c_str());
    // Done before rc is judged, so that a failed run leaves its output in the log as well.
    log_command_output(out);
    if (rc) {
        PutMsg(1368, EndMsg);
        return 1368;
    }
    return 0;
}

// When the component was found, the whole server list is replaced by a single entry; otherwise the
// list stays as it is.
void SetPwdstrDataInCellconfDat()
{
    if (!migdata->pwdstr.found)
        return;
    // The result of remove_server is part of the condition: a removal that fails ends the loop
    // instead of retrying the same head forever.
    while (cfgdata->servers && cfgdata->remove_server(cfgdata->servers->name)) {
    }
    STRN_COMP *s = cfgdata->add_server();
    if (!s)
        return;
    const char *old = migdata->pwdstr.old_args;
    put(s->server_command, sizeof s->server_command, std::string(DcePath) + "bin/pwd_strengthd");
    // Old arguments come first, then the principal: "-v" becomes "-v -s pwd_strength", and without
    // old arguments the text is "-s pwd_strength" with no leading blank. SetPwdstrArgs builds the
    // same text for cfgarg.dat, so change both together.
    put(s->command_args, sizeof s->command_args,
        (old && *old ? std::string(old) + " " : std::string()) + "-s " + migdata->pwdstr_principal);
    put(s->name, sizeof s->name, migdata->pwdstr_principal);
}

// The server entry has to be in cfgdata before write() is called, or the file would keep the old
// server list.
unsigned WriteCellconfDat()
{
    PrintLogMsg(1361, MSG_SCREEN | MSG_LOG, cfgdata->path.c_str(), EndMsg);
    SetPwdstrDataInCellconfDat();
    return static_cast<unsigned>(cfgdata->write());
}

unsigned SetDceCompsInCfgDat(ConfigDat *cfgDat)
{
    // The key is a std::string because the last one is put together at run time, for example
    // pwd_strengthd:pwd_strength. The second component is a fallback for two that share one key.
    struct Row {
        std::string key;
        const COMPONENT *first, *second;
    };
    MigrateData &m = *migdata;
    const Row rows[] = {
        {"dced:sec_cl", &m.sec_cl, nullptr},
        {"secd", &m.sec_srv, &m.sec_rep},
        {"dtsd", &m.dts_srv, &m.dts_cl},
        {"cdsd", &m.cds_srv, nullptr},
        {"cdsadv", &m.cds_cl, nullptr},
        {"gdad", &m.gda, nullptr},
        {"dced:rpc", &m.rpc, nullptr},
        {"auditd", &m.audit, nullptr},
        {"dceunixd", &m.dceunixd, nullptr},
        {"nsswitch", &m.nsswitch, nullptr},
        {"nsid", &m.nsid, nullptr},
        {"pam", &m.pam, nullptr},
        {FormatText("%s:%s", "pwd_strengthd", m.pwdstr_principal), &m.pwdstr, nullptr},
    };
    for (const Row &r : rows) {
        // The first component wins if it was found, even when it is partial and the second is not.
        // The item gets 1 for a partial component and 2 otherwise, so a complete sec_rep without a
        // sec_srv stores secd as 2.
        const COMPONENT *c = r.first->found ? r.first : (r.second && r.second->found ? r.second : nullptr);
        if (!c)
            continue;
        // every write is checked: a cfg.dat that was not written is no migration
        if (int rc = cfgDat->SetItem(r.key.c_str(), c->partial ? 1 : 2))
            return static_cast<unsigned>(rc);
    }
    return 0;
}

unsigned BuildCfgDat()
{
    ConfigDat file(MSG_SCREEN | MSG_LOG);
    // An unusable file must not pass for success: 104 is returned when last_result holds no code
    // of its own.
    if (!file.usable)
        return file.last_result ? static_cast<unsigned>(file.last_result) : 104;
    return SetDceCompsInCfgDat(&file);
}

// A component found without recorded arguments still gets an item, with an empty value; only
// no_args suppresses it. Components that share a daemon, such as sec_cl and rpc with dced, use the
// same key.
unsigned SetArgs(const COMPONENT *component, ConfigArg *cfgArg)
{
    if (!component->found || component->no_args)
        return 0;
    return static_cast<unsigned>(cfgArg->SetItem(component->daemon, component->old_args ? component->old_args : ""));
}

unsigned SetPwdstrArgs(MigrateData *mig, ConfigArg *cfgArg)
{
    if (!mig->pwdstr.found || mig->pwdstr.no_args)
        return 0;
    // The quotes around the path are part of the key, which starts with the principal rather than
    // the daemon's name.
    std::string key = FormatText("%s:\"%s/bin/%s\"", mig->pwdstr_principal, GetDCEPath(), "pwd_strengthd");
    const char *old = mig->pwdstr.old_args;
    std::string args = (old && *old ? std::string(old) + " " : std::string()) + "-s " + mig->pwdstr_principal;
    return static_cast<unsigned>(cfgArg->SetItem(key.c_str(), args.c_str()));
}

unsigned BuildCfgargDat()
{
    ConfigArg file(MSG_SCREEN | MSG_LOG);
    if (!file.usable)
        return file.last_result ? static_cast<unsigned>(file.last_result) : 104;
    MigrateData &m = *migdata;
    // The first failing item ends the function, leaving the later ones unset. pam is in neither
    // list, since its daemon name is empty and could not serve as a key.
    for (const COMPONENT *c : {&m.sec_srv, &m.sec_rep, &m.dts_cl, &m.sec_cl, &m.cds_cl, &m.rpc, &m.gda, &m.cds_srv,
                               &m.dts_srv, &m.audit, &m.dceunixd})
        if (unsigned rc = SetArgs(c, &file))
            return rc;
    if (unsigned rc = SetPwdstrArgs(&m, &file))
        return rc;
    for (const COMPONENT *c : {&m.nsswitch, &m.nsid})
        if (unsigned rc = SetArgs(c, &file))
            return rc;
    return 0;
}

unsigned BuildCdscacheInf()
{
    std::string path = dce("var/dced/cdscache.inf");
    // An empty address means none was recorded. A cache file that already exists is not
    // overwritten.
    if (!migdata->cds_cache_ip[0] || exists(path))
        return 0;
    return WriteFile(path.c_str(), (std::string(migdata->cds_cache_ip) + "\n").c_str(), MSG_SCREEN | MSG_LOG, 1361);
}

unsigned UpdateEnvironmentFile()
{
    if (migdata->wrap_audit_trail != 1)
        return 0;
    ConfigBase env(MSG_LOG);
    env.SetPath("/etc/default/init");
    char *text = nullptr;
    // The setting is added only if the file could be read and neither name occurs anywhere in it,
    // even in a comment. Failures here do not stop the migration, as the function returns 0 on
    // each path.
    if (env.read(&text) == 0 && text && !std::strstr(text, "DCEAUDITWRAP=") && !std::strstr(text, "DCEAUDITTRAILWRAP="))
        env.SetItem("DCEAUDITWRAP=1", "");
    delete[] text;
    return 0;
}

unsigned CreateSsoCellFileIfNecessary()
{
    // pam.found is set when sso_cell already exists, so this test also keeps an existing file from
    // being overwritten. It depends on CheckIfPamConfigured having run before.
    if (!migdata->nsswitch.found || migdata->pam.found)
        return 0;
    return WriteFile(dce("etc/security/sso_cell").c_str(), FormatText("defaultcell = %s\n", migdata->cell_name).c_str(),
                     MSG_SCREEN | MSG_LOG, 1361);
}

// A null path or a file that cannot be opened reads as "not found", so a host without these
// scripts is no error.
int CheckFileForProc(const char *path, const char *text)
{
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return 0;
    int found = 0;
    while (char *line = readLine(f)) {
        if (!isCommentOrBlank(line) && std::strstr(line, text))
            found = 1;
        // Released before the break, so that the line that matched is freed too.
        delete[] line;
        if (found)
            break;
    }
    std::fclose(f);
    return found;
}

void AddNoteToFile(const char *path, int messageNumber)
{
    if (!path || !*path)
        return;
    ConfigBase file(0);
    file.SetPath(path);
    char *old = nullptr;
    // A missing file is not created just to hold a note, and one that cannot be read is left alone
    // rather than overwritten with the note only.
    if (!exists(path) || file.read(&old) != 0) {
        delete[] old;
        return;
    }
    char *note = cfg_sprintf(messageNumber, "3.2", "3.2", "3.2", "3.2", "3.2", EndMsg);
    std::string text = std::string(note ? note : "") + (old ? old : "");
    cfg_free_msg(note);
    delete[] old;
    WriteFile(path, text.c_str(), MSG_LOG, 124); // keeps the file's mode
}

unsigned CreateUserCmdFileIfNecessary()
{
    // Each file is searched before its note is put on top, so that nothing in the note's text can
    // count as a match.
    int pre = CheckFileForProc(kLocalEnvFirst, "dce_pre_execute");
    AddNoteToFile(kLocalEnvFirst, 1403);
    int post = CheckFileForProc(kLocalEnvLast, "dce_post_execute");
    AddNoteToFile(kLocalEnvLast, 1403);
    if (!pre && !post)
        return 0;
    std::string text = std::string(pre ? kPreBlock : "") + (post ? kPostBlock : "");
    return WriteFile(dce("tcl/user_cmd.tcl").c_str(), text.c_str(), MSG_SCREEN | MSG_LOG, 1361);
}

unsigned RenamePwdstrKeytabFileIfNecessary()
{
    std::string tab = dce("krb5/pwd_strength_tab");
    // With the default principal, krb5/pwd_strength_tab becomes krb5/pwd_strength. A second run
    // finds no old file and returns 0.
    if (!migdata->pwdstr.found || !exists(tab))
        return 0;
    std::string to = dce("krb5/") + migdata->pwdstr_principal;
    return cfg_rename(tab.c_str(), to.c_str(), 1) == 0 ? 0 : 106;
}

unsigned BuildNewConfigFiles(int type)
{
    (void)type;
    // The steps take no arguments and work on the shared migdata and cfgdata, which must be filled
    // beforehand. The first nonzero code ends the run and is returned; files written by earlier
    // steps stay in place.
    for (unsigned (*step)() :
         {WriteCellconfDat, BuildCfgDat, BuildCfgargDat, BuildCdscacheInf, UpdateEnvironmentFile,
          CreateSsoCellFileIfNecessary, CreateUserCmdFileIfNecessary, RenamePwdstrKeytabFileIfNecessary})
        if (unsigned rc = step())
            return rc;
    return 0;
}
