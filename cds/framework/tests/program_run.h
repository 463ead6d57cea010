// Test helper: runs one of the test programs with an argument vector and collects
// its standard output, standard error and exit status. Standard input is /dev/null.
#ifndef CDS_TESTS_PROGRAM_RUN_H
#define CDS_TESTS_PROGRAM_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Runs a program in a child process and captures what it writes. runProgram forks; the child puts
// two pipes in place of its output streams and calls execv with the path from testProgramPath,
// while the parent drains both pipes until each reports its end or 20 seconds have passed. The
// parent then reaps the child and turns its wait status into a single number.
struct ProgramResult {
    std::string out;
    std::string err;
    int exitStatus = -1;
};

inline std::string testProgramPath(const std::string &name)
{
    return std::string(DCEHOST_BINARY_DIR) + "/tests/" + name;
}

// argv[0] is the program's name as the user would type it; env entries are NAME=value
inline ProgramResult runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        for (const auto &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(testProgramPath(argv[0]).c_str(), args.data());
        // Reached only when execv fails. _exit leaves alone the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would not report their end after the child
    // has exited.
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_ = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open_ > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // Both pipes are watched at once, so a child that fills one of them is not left blocked
        // while the parent waits on the other.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe drops out while the other is
                // still read.
                fds[i].fd = -1;
                open_--;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives 128 plus its number: SIGKILL (9) after the time-out reads as 137.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

#endif
