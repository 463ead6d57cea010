// Test helper: runs a test program on a pseudo-terminal, waits for its prompts, types
// replies and keeps the whole screen text (line ends as "\n").
#ifndef CDS_TESTS_PTY_SESSION_H
#define CDS_TESTS_PTY_SESSION_H

#include "program_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

class PtySession {
  public:
    explicit PtySession(const std::vector<std::string> &argv)
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0)
            throw std::runtime_error("forkpty");
        if (pid_ == 0) {
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(testProgramPath(argv[0]).c_str(), args.data());
            _exit(127);
        }
    }

    ~PtySession()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // waits until text appears after what was already waited for; false on time-out or end
    bool expect(const std::string &text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (!readSome(deadline))
                return false;
        }
    }

    void type(const std::string &line)
    {
        std::string s = line + "\n";
        if (write(master_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            throw std::runtime_error("write to terminal");
    }

    // end of input, as ^D at the start of a line
    void endInput()
    {
        char eof = 4;
        if (write(master_, &eof, 1) != 1)
            throw std::runtime_error("write to terminal");
    }

    // reads the rest of the screen and returns the exit status
    int finish()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readSome(deadline)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &screen() const { return screen_; }

  private:
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return false; // EIO once the program has closed the terminal
        for (ssize_t i = 0; i < n; i++)
            if (buf[i] != '\r')
                screen_ += buf[i];
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

#endif
