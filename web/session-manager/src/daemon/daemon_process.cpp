// Processes of websessd and its control program: dropping root, no core files, process checks, spawning.
#include "daemon_process.h"

#include <common/process_runner.h>
#include <common/write_all.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webdaemon {

// Provides the process steps that websessd's control program builds on: giving up root for good,
// keeping secrets out of core files, reading a password line, and recognising and starting
// programs. The parts depend on each other: a process made undumpable hides its executable link
// even from its own user, so the check of what a pid runs has a second way through the command
// line and owner. Spawning hands over a secret through a pipe on standard input and leaves the
// reaping to the caller.
drop_result drop_privileges(const char *user, uid_t *uid)
{
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(1024);
    int rc;
    // The buffer doubles from 1024 up to 65536 bytes. An entry that does not fit even then is
    // reported as an unknown user.
    while ((rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < 65536)
        buf.resize(buf.size() * 2);
    if (rc != 0 || found == nullptr)
        return drop_result::unknown_user;
    *uid = pw.pw_uid;
    if (pw.pw_uid == 0)
        return drop_result::root_user;
    if (getuid() == pw.pw_uid && geteuid() == pw.pw_uid)
        return drop_result::ok; // already that user
    // Groups go first, because once the user id has changed the process no longer has the right to
    // change them.
    if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0 ||
        setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0)
        return drop_result::failed;
    // the switch must be complete: no id of root left, and no way back
    uid_t r, e, s;
    gid_t gr, ge, gs;
    if (getresuid(&r, &e, &s) != 0 || r != pw.pw_uid || e != pw.pw_uid || s != pw.pw_uid)
        return drop_result::failed;
    if (getresgid(&gr, &ge, &gs) != 0 || gr != pw.pw_gid || ge != pw.pw_gid || gs != pw.pw_gid)
        return drop_result::failed;
    // This call has to fail; success would mean that root can be regained.
    if (setuid(0) == 0)
        return drop_result::failed;
    return drop_result::ok;
}

void no_core_dumps()
{
    struct rlimit none {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool read_secret_line(int fd, char *buf, std::size_t size)
{
    // Reading byte by byte leaves whatever follows the newline unread for the next reader of the
    // descriptor.
    std::size_t n = 0;
    bool ended = false, too_long = false;
    for (;;) {
        char c;
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        // One place is kept for the NUL: a buffer of 512 takes 511 characters, and the next one
        // makes the line too long.
        if (n + 1 >= size) {
            too_long = true;
            continue; // read the rest of the line away
        }
        buf[n++] = c;
    }
    buf[n < size ? n : size - 1] = '\0';
    // a last line without its newline still counts
    if (too_long || (!ended && n == 0)) {
        // A line that is too long is refused whole, never cut. An empty line ended by a newline is
        // accepted as an empty text.
        explicit_bzero(buf, size);
        return false;
    }
    return true;
}

std::string own_executable()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return path;
}

bool process_runs_program(pid_t pid, const std::string &program)
{
    if (pid <= 0)
        return false;
    std::string proc = "/proc/" + std::to_string(pid);
    char exe[PATH_MAX];
    ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    // Saved now because realpath may overwrite errno.
    int link_errno = errno;
    char wanted[PATH_MAX];
    // The kernel's link shows the resolved path, so the wanted path is resolved too; if that fails
    // it is compared as given.
    if (::realpath(program.c_str(), wanted) == nullptr)
        std::snprintf(wanted, sizeof wanted, "%s", program.c_str());
    if (n > 0) {
        exe[n] = '\0';
        return std::strcmp(exe, wanted) == 0;
    }
    if (link_errno != EACCES && link_errno != EPERM)
        return false;
    // a process that may not be inspected (not dumpable): its first argument, and it
    // must belong to this user
    struct stat st;
    if (::stat(proc.c_str(), &st) != 0)
        return false;
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    std::ifstream status(proc + "/status");
    // The owner comes from the status text, as /proc entries of an undumpable process belong to
    // root. The first number after Uid: is the real user id.
    std::string line;
    uid_t owner = static_cast<uid_t>(-1);
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
            owner = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            break;
        }
    return owner == getuid() && (argv0 == program || argv0 == wanted);
}

pid_t spawn(const std::string &program, const std::vector<std::string> &argv, const std::vector<std::string> &envp,
            const char *stdin_text, int *exec_errno)
{
    std::vector<char *> env;
    for (auto &e : envp)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    int input[2] = {-1, -1};
    // With close-on-exec the new program does not inherit the write end, which would keep it from
    // ever seeing end of file.
    if (stdin_text != nullptr && pipe2(input, O_CLOEXEC) != 0) {
        *exec_errno = errno;
        return -1;
    }
    dcehost::RunOptions o;
    o.executable = program;
    o.env = env.data();
    o.close_other_fds = true;
    // Success returns while the program is still running, so the caller must reap the pid.
    o.wait = false;
    if (input[0] >= 0)
        o.stdin_fd = input[0];
    dcehost::RunResult run;
    *exec_errno = dcehost::run_program(argv, o, &run);
    if (input[0] >= 0)
        close(input[0]);
    if (*exec_errno != 0) {
        if (input[1] >= 0)
            close(input[1]);
        return -1;
    }
    // the program runs: hand it the line
    if (input[1] >= 0) {
        dcehost::write_all(input[1], stdin_text, std::strlen(stdin_text));
        close(input[1]);
    }
    return run.pid;
}

} // namespace webdaemon
