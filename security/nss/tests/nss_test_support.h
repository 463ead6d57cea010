// nsscelld's tests: a sandboxed host whose /opt/dcelocal and /etc/nsswitch.conf are the
// test's own, the daemon started there, and a raw client of the wire format.
#pragma once

#include "../../pam/tests/pam_test_support.h"
#include "nsscell/nss_protocol.h"

#include <sandbox/sandbox_test.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <poll.h>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>

namespace nsstest {

using namespace nsscell;

// the port of the running daemon, 0 when none wrote its port file
inline uint16_t port()
{
    std::ifstream f(kPortFile, std::ios::binary);
    port_file p{};
    f.read(reinterpret_cast<char *>(&p), sizeof p);
    return f ? p.port : 0;
}

inline int connect_daemon()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct reply {
    reply_header h{};
    std::string body;
    bool ok = false;
};

inline request make(uint32_t db, uint32_t op, const std::string &name = "", uint32_t id = 0)
{
    request r{};
    r.db = db;
    r.op = op;
    if (!name.empty())
        std::memcpy(r.key, name.data(), std::min(name.size(), sizeof r.key));
    else
        std::memcpy(r.key, &id, sizeof id);
    return r;
}

inline bool read_all(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    while (n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 20000) <= 0)
            return false;
        ssize_t k = recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

inline reply ask(int fd, const request &r)
{
    reply out;
    if (send(fd, &r, sizeof r, MSG_NOSIGNAL) != sizeof r || !read_all(fd, &out.h, sizeof out.h))
        return out;
    out.body.resize(out.h.len);
    out.ok = out.h.len == 0 || read_all(fd, out.body.data(), out.h.len);
    return out;
}

inline reply ask(const request &r)
{
    int fd = connect_daemon();
    reply out = fd >= 0 ? ask(fd, r) : reply{};
    if (fd >= 0)
        close(fd);
    return out;
}

// The sandboxed host: the installation at /opt/dcelocal, our nsswitch.conf, a cell.
class Host {
  public:
    Host()
    {
        ok_ = cell_.ok() && pamtest::run({pamtest::bin + "/dcecell", "load",
                                          std::string(DCEHOST_TEST_DIR) + "/tests/many.fixture"}) == 0;
        // the installation answers at its fixed path, in this mount namespace only
        ok_ = ok_ && mount("none", "/opt", "tmpfs", 0, nullptr) == 0;
        std::filesystem::create_directories("/opt/dcelocal");
        ok_ = ok_ && mount(cell_.dir().c_str(), "/opt/dcelocal", nullptr, MS_BIND, nullptr) == 0;
        std::filesystem::create_directories("/opt/dcelocal/var/security");
        // an installation everyone may traverse, as /opt/dcelocal is (the store stays 0600)
        chmod(cell_.dir().c_str(), 0755);
        std::ofstream(cell_.dir() + "/nsswitch.conf") << "passwd: files cell\ngroup: files cell\nshadow: files cell\n";
        ok_ = ok_ &&
              mount((cell_.dir() + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
        setenv("LD_LIBRARY_PATH", (std::string(DCEHOST_BINARY_DIR) + "/lib").c_str(), 1);
        rlimit r{8192, 8192};
        setrlimit(RLIMIT_NOFILE, &r);
    }
    // a sanitizer's report from the daemon fails the test (the daemon has no stderr)
    ~Host()
    {
        stop();
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(cell_.dir(), ec))
            if (e.path().filename().string().rfind("nsscelld-sanitizer.", 0) == 0) {
                std::ifstream f(e.path());
                std::string report((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                ADD_FAILURE() << "nsscelld's sanitizer report " << e.path() << ":\n" << report;
            }
    }
    bool ok() const { return ok_; }
    const pamtest::Installation &cell() const { return cell_; }

    // starts nsscelld with args; true once its port file names a port
    bool start(std::vector<std::string> args)
    {
        std::filesystem::remove(kPortFile);
        args.insert(args.begin(), pamtest::bin + "/nsscelld");
        // the daemon closes its stderr: sanitizers write their reports beside the store
        const std::string log = "log_path=" + cell_.dir() + "/nsscelld-sanitizer";
        std::vector<std::pair<const char *, const char *>> saved;
        for (const char *var : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char *was = std::getenv(var);
            saved.emplace_back(var, was ? strdup(was) : nullptr);
            setenv(var, (was && *was ? std::string(was) + ":" + log : log).c_str(), 1);
        }
        int rc = pamtest::run(args);
        for (auto &[var, was] : saved) {
            if (was)
                setenv(var, was, 1);
            else
                unsetenv(var);
            std::free(const_cast<char *>(was));
        }
        if (rc != 0)
            return false;
        for (int i = 0; i < 1000 && port() == 0; ++i)
            usleep(10000);
        return port() != 0;
    }
    void stop()
    {
        pamtest::run({"/usr/bin/pkill", "-x", "nsscelld"});
        for (int i = 0; i < 500 && pamtest::run({"/usr/bin/pgrep", "-x", "nsscelld"}) == 0; ++i)
            usleep(10000);
    }

  private:
    pamtest::Installation cell_;
    bool ok_ = false;
};

} // namespace nsstest
