// Migrating one web server configured for single sign-on: its obj.conf points at this
// release's plug-in, its stop script also stops the new session manager, the previous
// release's session manager is stopped and the server restarted.
#include "cellconf/daemon_control.h"
#include "cellconf/file_utils.h"
#include "cellconf/host_queries.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "cellconf/process_runner.h"
#include "migration/mig_web_text.h"
#include "text/format_text.h"

#include <dce/dce_clock.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kOldInstall[] = "/usr/vendpkg/dce/";
const char kNewInstall[] = "/opt/dcelocal/";
const char kOldPlugin[] = "quillon";
const char kNewPlugin[] = "skyhold";

const int kQuietRuns = MSG_SCREEN | MSG_LOG;

std::string saved_copy(const char *subdir, const char *name, const char *file)
{
    return migweb::web_etc(std::string(subdir) + "/" + name + "/" + file);
}

// The block that stops the new session manager. The path is one shell word whatever
// the server's name holds, and only a process id beyond init is signalled. The web
// server's user owns logs/ and may put any file there, while root runs the script: the
// pid file is read only when it is no link, and its process is signalled only when it
// runs as the file's owner, so root never stops a process its owner could not.
std::string stop_block(const std::string &serverDir)
{
    return "PID_FILE_SESSMGRCTL=" + ShellQuote(serverDir + "/logs/pid.bind.skyholdsm_pid") +
           "\n"
           "if test -f \"$PID_FILE_SESSMGRCTL\" && test ! -h \"$PID_FILE_SESSMGRCTL\" ; then\n"
           "\tpid=`awk '{print $2}' \"$PID_FILE_SESSMGRCTL\"`\n"
           "\tcase \"$pid\" in\n"
           "\t''|*[!0-9]*|0|1) ;;\n"
           "\t*) if test \"`stat -c %u \"/proc/$pid\" 2>/dev/null`\" = "
           "\"`stat -c %u \"$PID_FILE_SESSMGRCTL\"`\" ; then\n"
           "\t\tkill \"$pid\"\n"
           "\tfi ;;\n"
           "\tesac\n"
           "fi\n\n";
}

// A decimal process id beyond init, or 0.
pid_t pid_of(const std::string &token)
{
    if (token.empty() || token.size() > 10 || token.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long v = std::strtol(token.c_str(), nullptr, 10);
    return v > 1 && v <= INT_MAX ? static_cast<pid_t>(v) : 0;
}

// The process's real user and its start, in seconds since boot; false when it is gone.
bool process_facts(pid_t pid, uid_t *uid, double *started)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool have_uid = false;
    while (std::getline(status, line))
        if (line.compare(0, 4, "Uid:") == 0) {
            *uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            have_uid = true;
        }
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat_text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    size_t close = stat_text.rfind(')');
    if (!have_uid || close == std::string::npos)
        return false;
    // after the command: state is field 3, the start time field 22
    std::istringstream rest(stat_text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    long ticks = sysconf(_SC_CLK_TCK);
    if (!rest || ticks <= 0)
        return false;
    *started = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
    return true;
}

// When the file was last written, in seconds since boot.
double since_boot(const struct timespec &when)
{
    struct timespec real, boot;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    double offset = (real.tv_sec - boot.tv_sec) + (real.tv_nsec - boot.tv_nsec) / 1e9;
    return when.tv_sec + when.tv_nsec / 1e9 - offset;
}

// A pid file names the session manager that wrote it; by now the id may belong to
// anyone. Only a process of the file's owner that already ran when the file was last
// written can be that session manager.
bool fits(pid_t pid, const struct stat &pidFile)
{
    if (pid <= 1 || pid == getpid() || pid == getppid())
        return false;
    uid_t uid = 0;
    double started = 0;
    if (!process_facts(pid, &uid, &started))
        return false;
    return uid == pidFile.st_uid && started <= since_boot(pidFile.st_mtim) + 0.01;
}

bool listed(pid_t pid)
{
    int running = 0;
    GetZemixJobStatus(std::to_string(pid).c_str(), &running);
    return running != 0;
}

// The old session manager's pid file, read from what was opened: logs/ and the file are
// opened without following a link (the web server's user owns logs/ and could point
// either at a file of root's), and the file must be a regular file with one link, owned
// by root or by the owner of logs/. False, with the reason logged, for anything else.
bool read_pid_file(const char *serverDir, struct stat *file, std::string *content)
{
    const std::string logs = std::string(serverDir) + "/logs";
    const std::string path = logs + "/pid.bind.quillonsm_pid";
    int dir = open(logs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat dirStat;
    int fd = fstat(dir, &dirStat) == 0
                 ? openat(dir, "pid.bind.quillonsm_pid", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                 : -1;
    int err = errno;
    close(dir);
    if (fd < 0) {
        if (err != ENOENT)
            PrintAndLog(FormatText("%s is not read: %s.\n", path.c_str(), std::strerror(err)).c_str(), MSG_LOG);
        return false;
    }
    bool judged = fstat(fd, file) == 0 && S_ISREG(file->st_mode) && file->st_nlink == 1 &&
                  (file->st_uid == 0 || file->st_uid == dirStat.st_uid);
    if (!judged) {
        close(fd);
        PrintAndLog(FormatText("%s is not a regular file of root or of the owner of its directory; no process it "
                               "names is signalled.\n",
                               path.c_str())
                        .c_str(),
                    MSG_LOG);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            content->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

} // namespace

int WcsSubString(wchar_t **text, const wchar_t *find, const wchar_t *replace)
{
    if (!text || !*text || !find || !*find || !std::wcsstr(*text, find))
        return 0;
    std::wstring s = *text;
    migweb::replace_all(s, std::wstring(find), std::wstring(replace ? replace : L""));
    if (s.size() > std::wcslen(*text)) {
        wchar_t *bigger = static_cast<wchar_t *>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
        if (!bigger)
            return 0;
        std::free(*text);
        *text = bigger;
    }
    std::wmemcpy(*text, s.c_str(), s.size() + 1);
    return 1;
}

int CheckMagnusSecuritySetting(const char *serverDir)
{
    std::ifstream in(std::string(serverDir) + "/config/magnus.conf");
    std::string line;
    while (std::getline(in, line))
        if (!migweb::comment_or_blank(line) && line.find("Security on") != std::string::npos)
            return 1;
    return 0;
}

void StopOldSkyholdDaemons(const char *serverDir)
{
    std::string path = std::string(serverDir) + "/logs/pid.bind.quillonsm_pid";
    struct stat file;
    std::string content;
    if (!read_pid_file(serverDir, &file, &content))
        return;
    std::istringstream in(content);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    if (tokens.empty())
        return;
    bool all_gone = true;
    for (size_t i = 1; i < tokens.size(); ++i) {
        pid_t pid = pid_of(tokens[i]);
        if (!pid || !fits(pid, file)) {
            // not the session manager that wrote the file: that one is gone already
            PrintAndLog(FormatText("The process id %s in %s is not the old session manager's; it is not "
                                   "signalled.\n",
                                   tokens[i].c_str(), path.c_str())
                            .c_str(),
                        MSG_LOG);
            continue;
        }
        PerformKill(pid, nullptr, 0, 0);
        for (int waited = 0; listed(pid) && waited < 10; ++waited)
            dce_clock_sleep_seconds(1);
        all_gone = all_gone && !listed(pid);
    }
    if (all_gone)
        EraseFile(path.c_str(), 1, MSG_LOG);
}

unsigned RestartSkyholdServer(const char *name, const char *serverDir)
{
    StopOldSkyholdDaemons(serverDir);
    int secure = CheckMagnusSecuritySetting(serverDir);
    std::string stop = std::string(serverDir) + "/stop";
    std::string start = std::string(serverDir) + "/start";
    PutMsg(1419, stop.c_str(), name, EndMsg);
    if (migweb::exists(stop)) {
        RunProgram(ShellQuote(stop).c_str());
        if (!secure)
            dce_clock_sleep_seconds(5);
    } else {
        PutMsg(3, stop.c_str(), EndMsg);
    }
    PutMsg(1418, start.c_str(), name, EndMsg);
    if (!migweb::exists(start)) {
        PutMsg(3, start.c_str(), EndMsg);
        return 3;
    }
    if (secure)
        return static_cast<unsigned>(RunProgram(ShellQuote(start).c_str()));
    // a server without security starts in the background and is given time to come up
    int rc = RunProgram((ShellQuote(start) + " &").c_str());
    dce_clock_sleep_seconds(9);
    return static_cast<unsigned>(rc);
}

unsigned UpdateSkyholdServerObjConf(const char *name, const char *serverDir, const char *subdir, int *updated)
{
    std::string path = std::string(serverDir) + "/config/obj.conf";
    std::vector<std::string> lines;
    if (unsigned rc = migweb::read_lines(path, &lines))
        return rc;
    std::string text;
    bool changed = false, any_entry = false;
    for (std::string &line : lines) {
        if (!migweb::comment_or_blank(line)) {
            any_entry = true;
            // the patterns are plain ASCII: replacing bytes is replacing characters
            size_t n = migweb::replace_all(line, std::string(kOldInstall), std::string(kNewInstall));
            n += migweb::replace_all(line, std::string(kOldPlugin), std::string(kNewPlugin));
            changed = changed || n > 0;
        }
        text += line;
    }
    unsigned rc = 0;
    if (changed) {
        // the restart needs the start script: without one the server would be halted
        // and left down with its configuration already rewritten
        std::string start = std::string(serverDir) + "/start";
        if (!migweb::exists(start)) {
            PutMsg(3, start.c_str(), EndMsg);
            return 3;
        }
        *updated = 1;
        rc = BackupAndWriteFile(text.c_str(), path.c_str(), saved_copy(subdir, name, "obj.prev31").c_str(), 1,
                                kQuietRuns, kQuietRuns);
        if (rc == 0)
            rc = RestartSkyholdServer(name, serverDir);
    }
    if (rc == 0 && !any_entry) {
        PutMsg(1414, path.c_str(), EndMsg);
        return 1409;
    }
    return rc;
}

unsigned UpdateSkyholdServerStopScript(const char *name, const char *serverDir, const char *subdir, int *updated)
{
    std::string path = std::string(serverDir) + "/stop";
    std::vector<std::string> lines;
    if (unsigned rc = migweb::read_lines(path, &lines))
        return rc;
    std::string all;
    for (const std::string &l : lines)
        all += l;
    if (all.find("skyholdsm_pid") != std::string::npos && all.find("PID_FILE_SESSMGRCTL=") != std::string::npos)
        return 0;
    *updated = 1;
    std::string text;
    bool placed = false;
    for (const std::string &l : lines) {
        text += l;
        if (!placed && l.compare(0, 2, "#!") == 0) {
            if (l.back() != '\n')
                text += '\n';
            text += stop_block(serverDir);
            placed = true;
        }
    }
    if (!placed) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += stop_block(serverDir);
    }
    return BackupAndWriteFile(text.c_str(), path.c_str(), saved_copy(subdir, name, "stop.prev31").c_str(), 1,
                              kQuietRuns, kQuietRuns);
}

unsigned CheckSkyholdServer(const char *name, const char *root, const char *subdir, const char *kind)
{
    (void)subdir;
    std::string dir = migweb::server_dir(root, name, kind);
    if (dir.empty())
        return 1408;
    if (unsigned rc = CheckForDirectory(dir.c_str(), 0, MSG_LOG))
        return rc;
    std::vector<std::string> lines;
    if (unsigned rc = migweb::read_lines(dir + "/config/obj.conf", &lines))
        return rc;
    for (const std::string &l : lines)
        if (!migweb::comment_or_blank(l) &&
            (l.find(kOldInstall) != std::string::npos || l.find(kOldPlugin) != std::string::npos))
            return 0; // still the previous release's plug-in
    return 1379;
}

unsigned ProcessSkyholdServer(const char *name, const char *root, const char *subdir, const char *kind)
{
    PutMsg(1411, name, EndMsg);
    std::string dir = migweb::server_dir(root, name, kind);
    if (unsigned rc = CheckForDirectory(dir.c_str(), 0, MSG_LOG)) {
        PutMsg(1406, name, EndMsg);
        return rc;
    }
    int updated = 0;
    unsigned rc = UpdateSkyholdServerObjConf(name, dir.c_str(), subdir, &updated);
    if (rc == 0)
        rc = UpdateSkyholdServerStopScript(name, dir.c_str(), subdir, &updated);
    if (rc) {
        PutMsg(1405, name, dir.c_str(), EndMsg);
        return rc;
    }
    if (!updated)
        PutMsg(1410, name, EndMsg);
    return 0;
}
