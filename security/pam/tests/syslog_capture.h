// The lines sent to /dev/log by the programs of a test's sandbox, in arrival order.
#pragma once

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace pamtest {

// Every line sent to /dev/log while it lives, in arrival order. /dev gets an overlay of
// this mount namespace's own, so the socket exists for this sandbox only; a reader thread
// drains it, since a sender blocks once a few datagrams wait.
class SyslogCapture {
  public:
    explicit SyslogCapture(const std::string &scratch)
    {
        const std::string up = scratch + "/dev-up", work = scratch + "/dev-work";
        std::filesystem::create_directories(scratch);
        if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0)
            return;
        std::filesystem::create_directories(up);
        std::filesystem::create_directories(work);
        const std::string opts = "lowerdir=/dev,upperdir=" + up + ",workdir=" + work;
        if (mount("overlay", "/dev", "overlay", 0, opts.c_str()) != 0)
            return;
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/dev/log");
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                int n = poll(&p, 1, 50);
                if (n > 0) {
                    ssize_t got = recv(fd_, buf, sizeof buf, 0);
                    if (got > 0)
                        lines_.emplace_back(buf, static_cast<size_t>(got));
                } else if (stop_) {
                    return;
                }
            }
        });
    }
    ~SyslogCapture() { stop(); }
    bool ok() const { return reader_.joinable() || stopped_; }
    // the lines so far; none arrive after this
    const std::vector<std::string> &stop()
    {
        if (reader_.joinable()) {
            stop_ = true;
            reader_.join();
            stopped_ = true;
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return lines_;
    }

  private:
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    bool stopped_ = false;
    std::vector<std::string> lines_;
};

// the index of the first line holding all the parts, from a line on; -1 when none does
inline long find_line(const std::vector<std::string> &lines, std::vector<std::string> parts, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string &p : parts)
            all = all && lines[i].find(p) != std::string::npos;
        if (all)
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace pamtest
