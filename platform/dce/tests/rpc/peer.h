// A program started by a test, stopped (SIGKILL if need be) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class peer {
  public:
    // Starts argv with stdout on a pipe; extra environment entries "NAME=value".
    explicit peer(std::vector<std::string> argv, std::vector<std::string> env = {})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            for (auto &e : env)
                putenv(e.data());
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~peer()
    {
        stop(SIGKILL);
        if (out_ >= 0)
            close(out_);
    }
    peer(const peer &) = delete;
    peer &operator=(const peer &) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output, "" at its end or after timeout_ms (the output is due:
    // a loaded machine may take seconds to run the program that writes it).
    std::string line(int timeout_ms = 30000)
    {
        std::string l;
        char c;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0 || read(out_, &c, 1) != 1)
                return l;
            if (c == '\n')
                return l;
            l += c;
        }
    }

    // Sends sig and waits for the end; returns the wait status (-1 when not running).
    int stop(int sig = SIGTERM)
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, sig);
        if (sig == SIGSTOP)
            return 0;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // Waits for the end; returns the exit code (-1 when killed or not running).
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The rest of its output, up to its end or a pause of timeout_ms.
    std::string rest(int timeout_ms = 30000)
    {
        std::string all, l;
        char c;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0 || read(out_, &c, 1) != 1)
                return all;
            all += c;
        }
    }
    // SIGSTOP, returning once every thread of the process has stopped
    void pause()
    {
        signal(SIGSTOP);
        // at once on a quiet machine; a loaded one may take seconds to stop every thread
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;) {
            bool all = true;
            std::error_code ec;
            for (auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
                std::ifstream st(t.path() / "stat");
                std::string line;
                std::getline(st, line);
                auto close = line.rfind(')');
                all = all && close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
            }
            if (all && !ec)
                return;
            usleep(10000);
        }
        ADD_FAILURE() << "process " << pid_ << " did not stop";
    }
    void signal(int sig)
    {
        if (pid_ > 0)
            kill(pid_, sig);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// The test's own installation: DCELOCAL in a temporary directory, removed afterwards.
class temp_dcelocal {
  public:
    temp_dcelocal()
    {
        char tmpl[] = "/tmp/dcetest.XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = std::getenv("DCELOCAL") ? std::getenv("DCELOCAL") : "";
        setenv("DCELOCAL", dir_.c_str(), 1);
    }
    ~temp_dcelocal()
    {
        if (old_.empty())
            unsetenv("DCELOCAL");
        else
            setenv("DCELOCAL", old_.c_str(), 1);
        std::error_code ec;
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_, old_;
};
