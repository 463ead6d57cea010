// nss_bench [lookups]: in a sandbox with 10,000 accounts and nsscelld running, measures
//   - getbyname on one connection (the client module's pattern per look-up, without the
//     connect), against the reference: a raw loopback TCP round trip of a 256-byte request
//     and a reply of the same size, served by a thread of this program;
//   - one enumeration of every account (setent, getent to the end);
//   - 20 clients at once, each doing the look-ups, against one client alone.
// Prints the medians and their ratios; the look-ups also of names not asked before. Without root (no sandbox) it exits 77.
// NSSCELLD=<path> measures that daemon instead of the one built beside it (to compare
// two builds in turns; the file must be named nsscelld).
#include "nsscell/nss_protocol.h"

#include <common/process_runner.h>
#include <dce/sec_rgy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace nsscell;
using clk = std::chrono::steady_clock;

namespace {

const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin";

int run(const std::vector<std::string> &argv)
{
    dcehost::RunResult r;
    if (dcehost::run_program(argv, {}, &r) != 0)
        return -1;
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

int connect_to(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool xfer(int fd, void *buf, size_t n, bool out)
{
    auto *p = static_cast<char *>(buf);
    while (n) {
        ssize_t k = out ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// one request, its reply; the reply's status
uint32_t ask(int fd, const request &r, std::string *body)
{
    request q = r;
    reply_header h{};
    if (!xfer(fd, &q, sizeof q, true) || !xfer(fd, &h, sizeof h, false))
        return 99;
    body->resize(h.len);
    if (h.len && !xfer(fd, body->data(), h.len, false))
        return 99;
    return h.status;
}

request make(uint32_t db, uint32_t op, const std::string &name = "")
{
    request r{};
    r.db = db;
    r.op = op;
    std::memcpy(r.key, name.data(), std::min(name.size(), sizeof r.key - 1));
    return r;
}

// nsscelld's use of the machine so far: CPU time (user and system) and the times its
// threads went to sleep waiting (each a wake-up later), summed over its threads
struct usage {
    double cpu_s = 0;
    long long sleeps = 0;
    usage operator-(const usage &o) const { return {cpu_s - o.cpu_s, sleeps - o.sleeps}; }
};

usage daemon_usage()
{
    usage u;
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "nsscelld")
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            return u;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stoull(field);
        u.cpu_s = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        for (auto &t : std::filesystem::directory_iterator(e.path() / "task")) {
            std::ifstream status(t.path() / "status");
            while (std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    u.sleeps += std::stoll(line.substr(line.find(':') + 1));
        }
        break;
    }
    return u;
}

// The registry's share, for comparison: the calls a look-up by name and an enumeration
// make, in this process on an unauthenticated binding, in microseconds per look-up (names
// not asked before on the binding, then the same names again) and per entry.
void registry_alone(int n, double *lookup_us, double *again_us, double *entry_us)
{
    *lookup_us = *again_us = *entry_us = -1;
    sec_rgy_bind_auth_info_t auth{};
    auth.info_type = sec_rgy_bind_auth_none;
    sec_rgy_handle_t h = nullptr;
    error_status_t st;
    sec_rgy_site_bind_query(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("")), &auth, &h, &st);
    if (st != error_status_ok)
        return;
    for (double *us : {lookup_us, again_us}) {
        auto t0 = clk::now();
        for (int i = 0; i < n; ++i) {
            std::string name = "user" + std::to_string(i % 10000);
            sec_rgy_cursor_t c;
            sec_rgy_cursor_reset(&c);
            sec_rgy_unix_passwd_t pw{};
            sec_rgy_unix_getpwnam(h, reinterpret_cast<unsigned_char_p_t>(name.data()),
                                  static_cast<unsigned32>(name.size()), &c, &pw, &st);
            sec_rgy_unix_getpwuid(h, pw.uid, &c, &pw, &st);
        }
        *us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / n;
    }
    auto t0 = clk::now();
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    int count = 0;
    t0 = clk::now();
    for (;;) {
        sec_rgy_login_name_t key{}, result{};
        sec_rgy_sid_t sid;
        sec_rgy_unix_sid_t usid{};
        sec_rgy_acct_key_t kp;
        sec_rgy_acct_user_t user{};
        sec_rgy_acct_lookup(h, &key, &cursor, &result, &sid, &usid, &kp, &user, nullptr, &st);
        if (st != error_status_ok)
            break;
        sec_rgy_cursor_t fresh;
        sec_rgy_cursor_reset(&fresh);
        sec_rgy_pgo_item_t item{};
        sec_rgy_pgo_get_by_name(h, sec_rgy_domain_person, result.pname, &fresh, &item, &st);
        ++count;
    }
    if (count)
        *entry_us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / count;
    sec_rgy_site_close(h, &st);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// microseconds per look-up on one connection, of the names from user<first> on
double lookups(uint16_t port, int n, int first = 0)
{
    int fd = connect_to(port);
    std::string body;
    auto t0 = clk::now();
    for (int i = 0; i < n; ++i)
        if (uint32_t st = ask(fd, make(DB_PASSWD, OP_GETBYNAME, "user" + std::to_string((first + i) % 10000)), &body);
            st != NSS_OK) {
            std::fprintf(stderr, "look-up %d failed: %u\n", i, st);
            break;
        }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / n;
    close(fd);
    return us;
}

// the reference: a raw round trip of the same sizes to an echo thread
double raw_round_trips(int n, size_t reply_size)
{
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(ls, 1);
    socklen_t al = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al);
    std::thread server([&] {
        int c = accept(ls, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> in(256), out(reply_size);
        for (int i = 0; i < n; ++i)
            if (!xfer(c, in.data(), in.size(), false) || !xfer(c, out.data(), out.size(), true))
                break;
        close(c);
    });
    int fd = connect_to(ntohs(a.sin_port));
    std::vector<char> in(reply_size), out(256);
    auto t0 = clk::now();
    for (int i = 0; i < n; ++i) {
        xfer(fd, out.data(), out.size(), true);
        xfer(fd, in.data(), in.size(), false);
    }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / n;
    close(fd);
    server.join();
    close(ls);
    return us;
}

int in_sandbox(int n)
{
    const std::string local = std::getenv("DCELOCAL");
    // 10,000 accounts; they never log in, so one stored hash form serves them all
    {
        std::ofstream f(local + "/dce_cf.db");
        f << "cellname /.../bench.cell\nhostname hosts/h1\n";
        std::ofstream fx(local + "/bench.fixture");
        fx << "group staff 4100\norg none 12\n";
        const std::string hash = "pbkdf2-sha256$10000$0123456789abcdef$" + std::string(64, 'a');
        for (int i = 0; i < 10000; ++i)
            fx << "principal user" << i << " " << 10000 + i << "\n";
        for (int i = 0; i < 10000; ++i)
            fx << "account user" << i << " staff none " << hash << " \"\" /home/user" << i << " /bin/sh 0 0 -\n";
    }
    std::fprintf(stderr, "loading 10,000 accounts\n");
    if (run({bin + "/dcecell", "create", local + "/bench.fixture"}) != 0)
        return 1;
    chmod(local.c_str(), 0755);
    if (mount("none", "/opt", "tmpfs", 0, nullptr) != 0)
        return 77;
    std::filesystem::create_directories("/opt/dcelocal");
    mount(local.c_str(), "/opt/dcelocal", nullptr, MS_BIND, nullptr);
    std::filesystem::create_directories("/opt/dcelocal/var/security");
    std::fprintf(stderr, "starting nsscelld\n");
    const char *daemon = std::getenv("NSSCELLD");
    if (run({daemon && *daemon ? daemon : bin + "/nsscelld", "-s"}) != 0)
        return 1;
    port_file pf{};
    for (int i = 0; i < 500 && pf.port == 0; ++i) {
        std::ifstream f(kPortFile, std::ios::binary);
        f.read(reinterpret_cast<char *>(&pf), sizeof pf);
        if (!f)
            pf.port = 0;
        usleep(10000);
    }
    if (!pf.port)
        return 1;
    std::fprintf(stderr, "nsscelld on port %u\n", pf.port);
    std::string body;
    int warm = connect_to(pf.port);
    ask(warm, make(DB_PASSWD, OP_GETBYNAME, "user1"), &body);
    const size_t reply_size = sizeof(reply_header) + body.size();
    close(warm);
    std::fprintf(stderr, "first answer: %zu bytes\n", body.size());

    std::vector<double> ours, raw;
    usage before = daemon_usage();
    for (int round = 0; round < 5; ++round) {
        ours.push_back(lookups(pf.port, n));
        std::fprintf(stderr, "round %d: look-ups %.1f us\n", round, ours.back());
        raw.push_back(raw_round_trips(n, reply_size));
    }
    std::printf("getbyname on one connection: %.1f us, raw loopback round trip (256 / %zu bytes): %.1f us, "
                "ratio %.2f (goal <= 2)\n",
                median(ours), reply_size, median(raw), median(ours) / median(raw));
    usage used = daemon_usage() - before;
    std::printf("  nsscelld per look-up: %.1f us of CPU, %.2f sleeps of its threads\n", used.cpu_s * 1e6 / (5.0 * n),
                static_cast<double>(used.sleeps) / (5.0 * n));

    double reg_lookup, reg_again, reg_entry;
    registry_alone(n, &reg_lookup, &reg_again, &reg_entry);
    std::printf("  the registry calls alone, in process: %.1f us per look-up (%.1f us asked again), %.1f us per "
                "enumerated entry\n",
                reg_lookup, reg_again, reg_entry);

    std::vector<double> enums;
    before = daemon_usage();
    for (int round = 0; round < 1; ++round) {
        int fd = connect_to(pf.port);
        auto t0 = clk::now();
        ask(fd, make(DB_PASSWD, OP_SETENT), &body);
        int count = 0;
        while (ask(fd, make(DB_PASSWD, OP_GETENT), &body) == NSS_OK)
            ++count;
        enums.push_back(std::chrono::duration<double>(clk::now() - t0).count());
        close(fd);
        if (count != 10000)
            std::fprintf(stderr, "enumerated %d accounts\n", count);
    }
    std::printf("enumeration of 10,000 accounts: %.3f s (goal < 1 s)\n", median(enums));
    used = daemon_usage() - before;
    std::printf("  nsscelld per entry: %.1f us of CPU, %.2f sleeps of its threads\n", used.cpu_s * 1e6 / 10000.0,
                static_cast<double>(used.sleeps) / 10000.0);

    // names not asked before (the enumeration read every account and principal, so the
    // store's pages are as warm as for the rounds above): what the daemon keeps of the
    // accounts it looked up does not serve these
    std::vector<double> fresh;
    for (int round = 0; round < 5; ++round)
        fresh.push_back(lookups(pf.port, n, 1000 + round * n));
    std::printf("getbyname of names not asked before: %.1f us, ratio %.2f to the raw round trip\n", median(fresh),
                median(fresh) / median(raw));

    double alone = lookups(pf.port, n);
    std::vector<std::thread> clients;
    std::vector<double> each(20);
    auto t0 = clk::now();
    for (int c = 0; c < 20; ++c)
        clients.emplace_back([&, c] { each[static_cast<size_t>(c)] = lookups(pf.port, n); });
    for (auto &t : clients)
        t.join();
    double wall = std::chrono::duration<double, std::micro>(clk::now() - t0).count();
    std::printf("20 concurrent clients: %.1f us per look-up each (alone %.1f us), %.0f look-ups/s in all, "
                "throughput %.2fx one client's\n",
                median(each), alone, 20.0 * n / (wall / 1e6), (20.0 * n / wall) / (1.0 / alone));
    run({"/usr/bin/pkill", "-x", "nsscelld"});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (std::getenv("DCEHOST_SANDBOX"))
        return in_sandbox(n);
    if (geteuid() != 0) {
        std::fprintf(stderr, "nss_bench: the sandbox needs root\n");
        return 77;
    }
    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        return 1;
    path[len] = '\0';
    std::string count = std::to_string(n), sandbox = bin + "/dcesandbox";
    execl(sandbox.c_str(), sandbox.c_str(), "--", path, count.c_str(), static_cast<char *>(nullptr));
    std::perror(sandbox.c_str());
    return 1;
}
