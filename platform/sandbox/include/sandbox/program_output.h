// Running a program from a test or benchmark and keeping what it writes: the one helper
// they use, over the suite's process runner (<common/process_runner.h>).
//
//   sandbox::Output o = sandbox::run_capturing({"/usr/bin/pamtester", "login", "alice"}, {.input = "pw\n"});
//   EXPECT_EQ(o.status, 0) << o.out;
#pragma once

#include <common/process_runner.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct Capture {
    std::optional<std::string> input;            // standard input, on a pipe closed once written; none: the test's own
    bool split = false;                          // standard error kept apart in err, rather than mixed into out
    std::optional<std::vector<std::string>> env; // the whole environment; none: the test's own
    const char *user = nullptr;                  // runs as this user of passwd, with the user's groups
};

struct Output {
    int status = -1; // exit code, 128 + signal when killed; -1 when it did not start
    pid_t pid = -1;  // the process it ran in
    std::string out, err;
};

namespace detail {

inline bool as_user(const char *name, dcehost::RunOptions &o)
{
    const struct passwd *pw = getpwnam(name);
    if (pw == nullptr)
        return false;
    int count = 64;
    o.groups.assign(static_cast<std::size_t>(count), 0);
    if (getgrouplist(pw->pw_name, pw->pw_gid, o.groups.data(), &count) < 0) {
        o.groups.assign(static_cast<std::size_t>(count), 0);
        if (getgrouplist(pw->pw_name, pw->pw_gid, o.groups.data(), &count) < 0)
            return false;
    }
    o.groups.resize(static_cast<std::size_t>(count));
    o.uid = pw->pw_uid;
    o.gid = pw->pw_gid;
    return true;
}

inline void close_all(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

} // namespace detail

// Runs argv (argv[0] looked up in PATH when it holds no "/") until it ends; its input is
// written while its output is read, so neither side waits on a full pipe.
inline Output run_capturing(const std::vector<std::string> &argv, const Capture &c = {})
{
    Output result;
    dcehost::RunOptions o;
    if (c.user != nullptr && !detail::as_user(c.user, o))
        return result;
    std::vector<char *> env;
    if (c.env) {
        for (const std::string &e : *c.env)
            env.push_back(const_cast<char *>(e.c_str()));
        env.push_back(nullptr);
        o.env = env.data();
    }
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (c.split && pipe2(err, O_CLOEXEC) != 0) ||
        (c.input && pipe2(in, O_CLOEXEC) != 0)) {
        detail::close_all({out[0], out[1], err[0], err[1], in[0], in[1]});
        return result;
    }
    o.stdout_fd = out[1];
    o.stderr_fd = c.split ? err[1] : out[1];
    if (c.input)
        o.stdin_fd = in[0];
    o.wait = false;
    dcehost::RunResult run;
    int started = dcehost::run_program(argv, o, &run);
    detail::close_all({out[1], err[1], in[0]});
    if (started != 0) {
        detail::close_all({out[0], err[0], in[1]});
        return result;
    }
    result.pid = run.pid;
    if (in[1] >= 0)
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (c.input && c.input->empty()) {
        close(in[1]);
        in[1] = -1;
    }
    std::string *sinks[2] = {&result.out, &result.err};
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t n = write(fds[2].fd, c.input->data() + written, c.input->size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // a program that ends without reading its input is no error of the test's
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == c.input->size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0)
        close(fds[2].fd);
    while (waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    result.status = dcehost::exit_code_of(run);
    return result;
}

} // namespace sandbox
