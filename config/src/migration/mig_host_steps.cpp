// Steps of the migration that the migration command may run besides MigrateDce: the
// registry's version, the login configuration's record of the integrated login, the
// text after a key, and the integrated login daemon's record in /etc/inittab.
#include "cellconf/daemon_control.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "cellconf/process_runner.h"
#include "cellconf/strutil.h"
#include "text/format_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char kLoginCfg[] = "/etc/security/login.cfg";
const char kInittab[] = "/etc/inittab";

std::string dce(const char *rel) { return std::string(DcePath) + rel; }

// Runs an outside command with the password on its standard input, so that it shows on
// no command line and in no log; its output is dropped. The exit code, or -1.
int run_with_password(const std::vector<std::string> &argv, const char *password)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::string line = std::string(password ? password : "") + "\n";
    // a password fits the pipe whole: the writer never waits for the reader
    bool written = write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fds[1]);
    explicit_bzero(line.data(), line.size());
    RunOptions options;
    options.stdin_fd = fds[0];
    options.stdout_fd = RunOptions::kDevNull;
    options.stderr_fd = RunOptions::kDevNull;
    RunResult result;
    int rc = written ? RunProgram(argv, options, &result) : -1;
    close(fds[0]);
    return rc ? -1 : ExitCodeOf(result);
}

std::string without_white_space(const char *line)
{
    std::string out;
    for (const char *p = line; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            out += *p;
    return out;
}

} // namespace

unsigned ModifySecdRegistry(MigrateData *mig, const char *adminId, const char *password)
{
    if (!mig->sec_srv.found)
        return 0;
    FillDcePath();
    int status = run_with_password({"celllogon", "-s", adminId ? adminId : ""}, password);
    if (status != 0) {
        PutMsg(309, "celllogon", std::to_string(status).c_str(), EndMsg);
        return static_cast<unsigned>(status < 0 ? 1 : status);
    }
    std::string out = dce("migrate.log");
    EraseFile(out.c_str(), 1, 0);
    const char command[] = "dcecp -c registry modify -version {secd.dce.1.1}";
    PrintAndLog(command, MSG_LOG);
    int rc = RunProgram(FormatText("%s >%s 2>&1", command, ShellQuote(out).c_str()).c_str());
    PrintAndLog("\n", MSG_LOG);
    AppendFileToLog(out.c_str());
    PrintAndLog("\n", MSG_LOG);
    EraseFile(out.c_str(), 1, 0);
    unsigned result = 0;
    if (rc) {
        PutMsg(1368, EndMsg);
        result = 1368;
    }
    int off = RunProgram("celllogoff");
    return result ? result : static_cast<unsigned>(off);
}

unsigned GetLoginCfgInfo(ConfigData *config, MigrateData *mig)
{
    (void)config;
    FILE *f = std::fopen(kLoginCfg, "r");
    if (!f)
        return 0; // no login configuration reads as empty
    bool in_stanza = false;
    while (char *line = readLine(f)) {
        std::string text = isCommentOrBlank2(line, L'*') ? std::string() : without_white_space(line);
        delete[] line;
        if (text.empty())
            continue;
        if (!in_stanza) {
            in_stanza = text == "DCE:";
            continue;
        }
        if (text.back() == ':')
            break; // the next stanza
        if (text == "program=/usr/lib/security/DCE") {
            mig->dceunixd.found = 1;
            mig->dceunixd.partial = 0;
            break;
        }
    }
    std::fclose(f);
    return 0;
}

void GetArgs(const char *text, const char *key, char **out)
{
    if (!text || !key || !*key || !out)
        return;
    const char *at = std::strstr(text, key);
    if (!at)
        return;
    const char *rest = at + std::strlen(key);
    if (rest[std::strspn(rest, " \t\n")] == '\0')
        return; // nothing but separators follows
    *out = strdup(rest);
}

unsigned RemoveDceunixdFromInittab(ConfigData *config, MigrateData *mig)
{
    (void)config;
    (void)mig;
    FILE *f = std::fopen(kInittab, "re");
    if (!f)
        return 0;
    std::string id;
    bool found = false;
    while (char *line = readLine(f)) {
        std::string text = line;
        bool record = !isCommentOrBlank2(line, L':') && text.find(':') != std::string::npos;
        delete[] line;
        if (record && (text.find("/opt/dcelocal/bin/dceunixd") != std::string::npos ||
                       text.find("/usr/bin/dceunixd") != std::string::npos)) {
            id = text.substr(0, text.find(':'));
            found = true;
            break;
        }
    }
    std::fclose(f);
    if (!found)
        return 0;
    PrintLogMsg(59, MSG_SCREEN | MSG_LOG, "dceunixd", EndMsg);
    // the host's own command removes the record; the identifier is one argument, in the
    // double quotes initdel expects, and never shell text
    std::vector<std::string> argv{"initdel", "\"" + id + "\""};
    RunOptions options;
    options.stdout_fd = RunOptions::kDevNull;
    options.stderr_fd = RunOptions::kDevNull;
    RunResult result;
    std::string shown = "initdel " + argv[1];
    if (int err = RunProgram(argv, options, &result)) {
        PutMsg(101, shown.c_str(), -1, err, EndMsg);
        return 101;
    }
    if (result.status != 0) {
        PutMsg(102, shown.c_str(), result.status, EndMsg);
        return 102;
    }
    return 0;
}
