// Stopping a daemon by name: SIGTERM, a wait, then SIGKILL and a last wait.
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/messages.h"
#include "text/format_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Real and effective user of a process, from /proc; false when it cannot be read.
bool ProcessUsers(int pid, uid_t *real, uid_t *effective)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long r, e;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &r, &e) == 2) {
            *real = static_cast<uid_t>(r);
            *effective = static_cast<uid_t>(e);
            return true;
        }
    }
    return false;
}

// Whether the process runs the program file `path` (the same file, links resolved).
bool RunsProgram(int pid, const char *path)
{
    struct stat program, exe;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    return stat(path, &program) == 0 && stat(link.c_str(), &exe) == 0 && program.st_dev == exe.st_dev &&
           program.st_ino == exe.st_ino;
}

// Whether the process is a shell running the script `path` ("sh /opt/.../bin/dced"):
// its program is then the shell, and the script is what the listing names.
bool RunsScript(int pid, const char *path)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string shell, script;
    return std::getline(in, shell, '\0') && isShell(shell.c_str()) && std::getline(in, script, '\0') && script == path;
}

// Run as root, a listed process is signalled only when it is root's own and, for a
// full path, runs that program: anyone can start a process under a daemon's name.
bool MayStop(int pid, const char *name)
{
    if (geteuid() != 0)
        return true; // the kernel lets us signal only our own processes
    uid_t real = 1, effective = 1;
    bool fits = ProcessUsers(pid, &real, &effective) && real == 0 && effective == 0 &&
                (name[0] != '/' || RunsProgram(pid, name) || RunsScript(pid, name));
    if (!fits)
        PrintAndLog(FormatText("Process %d is listed as %s but is not root's own run of that program; "
                               "it is not signalled.\n",
                               pid, name)
                        .c_str(),
                    MSG_LOG);
    return fits;
}

// Signals every fitting pid of the 0-ended list; failures are not reported.
void SignalAll(const int *pids, const char *name, int hard)
{
    for (const int *p = pids; p && *p; ++p)
        if (MayStop(*p, name))
            PerformKill(*p, name, hard, 0);
}

unsigned Stop(const char *name)
{
    if (!name || !*name)
        return 0;
    int full_path = name[0] == '/';
    int count = 0;
    int *raw = nullptr;
    if (unsigned rc = PidsAndCount(name, full_path, &raw, &count))
        return rc;
    std::unique_ptr<int[]> pids(raw);
    if (count == 0)
        return 0;
    PutMsg(1427, name, EndMsg);
    SignalAll(pids.get(), name, 0);
    if (WaitDaemon(name, 0, 0) == 0)
        return 0;
    if (unsigned rc = PidsAndCount(name, full_path, &raw, &count))
        return rc;
    pids.reset(raw);
    if (count == 0)
        return 0;
    SignalAll(pids.get(), name, 1);
    return WaitDaemon(name, 0, 1);
}

} // namespace

unsigned PerformKill(int pid, const char *, int hard, unsigned long logFailure)
{
    int rc;
    if (pid <= 1) {
        // 0 and negative ids address process groups or every process; 1 is init
        errno = EINVAL;
        rc = -1;
    } else {
        rc = kill(pid, hard ? SIGKILL : SIGTERM);
    }
    if (rc != 0 && logFailure) {
        int err = errno;
        std::string call = FormatText("kill(%d, %s)", pid, hard ? "SIGKILL" : "SIGTERM");
        PutMsg(113, call.c_str(), rc, err, EndMsg);
        errno = err;
    }
    return static_cast<unsigned>(rc);
}

extern "C" int cfg_kill(int pid, const char *name, int hard, unsigned long report)
{
    return static_cast<int>(PerformKill(pid, name, hard, report));
}

extern "C" unsigned StopDaemon(va_list, const char *name) { return Stop(name); }

unsigned StopDaemon(const char *name, ...) { return Stop(name); }
