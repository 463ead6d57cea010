// Shared by the foundation tests: a temporary DCE installation per test, the
// reports the library made during the test, and running a step as an ordinary user.
#pragma once

#include "cellconf/messages.h"
#include "cellconf/startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class FoundationTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string root = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        if (!OthersCanReach(root))
            root = "/tmp"; // steps run as an ordinary user must reach the tree
        std::string base = root + "/cellconf.XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        chmod(base.c_str(), 0755); // an ordinary user must reach it
        dir_ = base;
        mkdir((dir_ + "/tmp").c_str(), 0755);
        chmod((dir_ + "/tmp").c_str(), 01777);
        mkdir((dir_ + "/etc").c_str(), 0755);
        setenv("DCELOCAL", dir_.c_str(), 1);
        log_ = dir_ + "/cellconf.log";
        std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s", log_.c_str());
        sp.log_failed = 0;
        sp.fallback_failed = 0;
        // the log must take lines from a step run as an ordinary user too
        std::ofstream(log_).close();
        chmod(log_.c_str(), 0666);
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }

    void TearDown() override
    {
        StopCapture();
        if (!HasFailure())
            std::system(("rm -rf '" + dir_ + "'").c_str());
        else // failures were printed into the captured screen output
            std::fprintf(stderr, "%s\nkept %s\n", screen_.c_str(), dir_.c_str());
    }

    std::string Path(const std::string &rel) const { return dir_ + "/" + rel; }

    void Write(const std::string &rel, const std::string &content, mode_t mode = 0644)
    {
        std::ofstream(Path(rel), std::ios::binary) << content;
        chmod(Path(rel).c_str(), mode);
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Everything shown and logged since the test began (or since the last Clear),
    // with line ends removed so wrapped screen lines compare as one text.
    std::string Reports()
    {
        StopCapture();
        std::string all = screen_ + Read(log_);
        std::string flat;
        for (char c : all)
            if (c != '\n')
                flat += c;
        ::testing::internal::CaptureStdout();
        capturing_ = true;
        return flat;
    }

    void ClearReports()
    {
        StopCapture();
        screen_.clear();
        std::ofstream(log_, std::ios::trunc).close();
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }

    // The text of message n with these arguments, as the library would format it.
    template <typename... Args>
    static std::string Msg(int n, Args... args)
    {
        char *text = cfg_sprintf(n, args..., EndMsg);
        std::string out;
        for (const char *p = text ? text : ""; *p; ++p)
            if (*p != '\n')
                out += *p;
        cfg_free_msg(text);
        return out;
    }

    template <typename... Args>
    bool Reported(int n, Args... args)
    {
        std::string want = Msg(n, args...);
        return !want.empty() && Reports().find(want) != std::string::npos;
    }

    // Runs step in a child process; its result comes back as the exit status (0..255).
    static int InChild(const std::function<int()> &step, bool drop_to_nobody = false)
    {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (drop_to_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(255);
            int rc = step();
            std::fflush(nullptr);
            _exit(rc & 0xff);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs step as the unprivileged user "nobody" (in a child when we are root).
    static int AsOrdinaryUser(const std::function<int()> &step)
    {
        return geteuid() == 0 ? InChild(step, true) : step();
    }

    static bool OthersCanReach(std::string dir)
    {
        while (!dir.empty()) {
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                return false;
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos || slash == 0)
                break;
            dir.resize(slash);
        }
        return true;
    }

    std::string dir_;
    std::string log_;

  private:
    void StopCapture()
    {
        if (!capturing_)
            return;
        std::fflush(stdout);
        screen_ += ::testing::internal::GetCapturedStdout();
        capturing_ = false;
    }

    std::string screen_;
    bool capturing_ = false;
};
