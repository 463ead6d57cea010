// Running programs: PATH lookup in the parent, fork, and exec in an async-signal-safe child.
#include "common/process_runner.h"

#include "common/write_all.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

// Runs a program in a forked child and lets the caller tell a failed start from a program that ran
// and ended badly. run_program finds the path, builds the argument array and opens what the child
// needs before fork. The child then sets up signals, descriptors, ids and directory in a fixed
// order and calls execve. If a step that is checked fails, it sends errno up a pipe that a
// successful exec closes, so the parent takes an empty read as a started program.
extern char **environ;

namespace dcehost {

namespace {

bool is_executable_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void close_quietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

// child side: marks every descriptor from 3 up close-on-exec; fd_limit was read before fork
bool close_others_at_exec(int fd_limit)
{
    // Marking rather than closing keeps the report pipe usable until execve succeeds.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    // kernels before close_range: one descriptor at a time
    for (int fd = 3; fd < fd_limit; ++fd) {
        // F_GETFD fails on numbers that are not open, and those are passed over.
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
            return false;
    }
    return true;
}

// child side: async-signal-safe calls only
[[noreturn]] void exec_child(const char *path, char *const argv[], const RunOptions &o, int devnull, int fd_limit,
                             int report_fd)
{
    // An ignored SIGPIPE and the blocked-signal mask both survive execve, so the new program would
    // inherit them from this process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int wanted[3] = {o.stdin_fd, o.stdout_fd, o.stderr_fd};
    // sources among 0-2 move out of the way first, so no dup2 below overwrites one
    // that a later target still needs
    for (int target = 0; target < 3; ++target) {
        // With stdout_fd 2 and stderr_fd 1, both are first copied to 3 or above; otherwise dup2
        // onto 1 would destroy the source meant for 2.
        int fd = wanted[target] == RunOptions::kDevNull ? devnull : wanted[target];
        if (fd >= 0 && fd < 3 && fd != target) {
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0)
                goto fail;
        }
        wanted[target] = fd;
    }
    for (int target = 0; target < 3; ++target) {
        int fd = wanted[target];
        if (fd >= 0 && fd != target && dup2(fd, target) < 0)
            goto fail;
        // dup2 would have cleared close-on-exec, but a descriptor already in place gets no dup2,
        // so the flag is cleared here.
        if (fd == target) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
    // Groups and gid go before the uid, because a process that has given up root may no longer
    // change them.
    if (o.uid != static_cast<uid_t>(-1) && (setgroups(o.groups.size(), o.groups.data()) != 0 ||
                                            setresgid(o.gid, o.gid, o.gid) != 0 || setresuid(o.uid, o.uid, o.uid) != 0))
        goto fail;
    // Done after the id switch, so the directory must be reachable by the new user.
    if (!o.working_directory.empty() && chdir(o.working_directory.c_str()) != 0)
        goto fail;
    if (o.close_other_fds && !close_others_at_exec(fd_limit))
        goto fail;
    // Must follow close_others_at_exec, which would mark these descriptors again.
    for (int fd : o.keep_fds) {
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
            goto fail;
    }
    execve(path, argv, o.env ? o.env : environ);
fail:
    int err = errno;
    write_all(report_fd, &err, sizeof err);
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
}

} // namespace

std::string find_program(const std::string &name, PathSearch search)
{
    if (name.empty())
        return {};
    // A name with a slash is returned unchecked; execve reports what is wrong with it.
    if (name.find('/') != std::string::npos)
        return name;
    const char *env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    // The <= visits an empty last entry: for "/bin:" start reaches 5, equal to the size.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (search == PathSearch::absolute_only && (dir.empty() || dir[0] != '/'))
            continue;
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate))
            return candidate;
    }
    return {};
}

int run_program(const std::vector<std::string> &args, const RunOptions &options, RunResult *result, PathSearch search)
{
    RunResult local;
    RunResult &r = result ? *result : local;
    r = RunResult{};
    if (args.empty())
        return EINVAL;
    std::string path = options.executable.empty() ? find_program(args[0], search) : options.executable;
    if (path.empty())
        return ENOENT;

    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int devnull = -1;
    if (options.stdin_fd == RunOptions::kDevNull || options.stdout_fd == RunOptions::kDevNull ||
        options.stderr_fd == RunOptions::kDevNull) {
        devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull < 0)
            return errno;
    }
    int fd_limit = options.close_other_fds ? static_cast<int>(sysconf(_SC_OPEN_MAX)) : 0;
    // exec failure travels back through a close-on-exec pipe
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        int err = errno;
        close_quietly(devnull);
        return err;
    }

    pid_t pid = fork();
    if (pid == 0)
        exec_child(path.c_str(), argv.data(), options, devnull, fd_limit, report[1]);
    int fork_errno = errno;
    // While the parent held this write end, the read below would never see end of file.
    close(report[1]);
    close_quietly(devnull);
    if (pid < 0) {
        close(report[0]);
        return fork_errno;
    }

    int child_errno = 0;
    ssize_t n;
    do
        n = read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(report[0]);

    r.pid = pid;
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // never started: reap it now whatever the caller asked
        while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
        }
        return child_errno ? child_errno : ENOEXEC;
    }
    if (options.wait) {
        while (waitpid(pid, &r.status, 0) < 0) {
            if (errno != EINTR)
                return errno;
        }
    }
    return 0;
}

int exit_code_of(const RunResult &result)
{
    if (WIFEXITED(result.status))
        return WEXITSTATUS(result.status);
    // Death by SIGTERM (15) gives 143, as in a shell.
    if (WIFSIGNALED(result.status))
        return 128 + WTERMSIG(result.status);
    return -1;
}

} // namespace dcehost
