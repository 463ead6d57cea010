// rpc_bench [seconds]: measures, in one run over loopback,
//   - the round trip of a raw UDP ping-pong and of a raw TCP ping-pong (76 octets, the
//     size of a null request) between two processes: the references;
//   - the round trip of a null call (no arguments, no results) over ncadg_ip_udp and
//     ncacn_ip_tcp to a server process, and its ratio to the raw exchange of the same
//     transport;
//   - calls per second with 32 concurrent callers against a server with 32 call threads;
//   - an authenticated null call (authz_name, a login of the installation's registry)
//     over each transport beside the anonymous one and the raw exchange: what proving the
//     caller's login costs the server, and what the client's check of who holds the
//     server's port costs (before every datagram request, at each stream connect);
//   - that check alone: one look at a port's holders in the kernel's socket lists.
// The round trips are medians of fifteen alternating rounds, and the best round of each:
// load from elsewhere only ever lengthens a round, so the best rounds show what the
// exchange itself costs. For datagrams the processor time of both sides per round trip is
// added up too. The raw datagram exchange uses the socket options the runtime's use (the
// server's receive buffer, a receive time-out on both sides) and blocks as they do.
#include "../logins/bench_cell.h"
#include "../logins/null_interface.h"
#include "rpc/port_holders.h"

#include <cell/store.h>
#include <dce/rpc_stub.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

// Processor time, which a loaded machine distorts far less than round trips: of this
// thread, and of every thread of another process (nanoseconds on a processor).
double thread_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Times the threads of a process gave up the processor to wait (each a wake-up later).
double process_waits(pid_t pid)
{
    double total = 0;
    std::string dir = pid ? "/proc/" + std::to_string(pid) + "/task" : "/proc/self/task";
    for (const auto &task : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atof(line.c_str() + 24);
    }
    return total;
}

double process_cpu_us(pid_t pid)
{
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += static_cast<double>(ns) / 1e3;
    }
    return total;
}

// Processor time per round trip of one side (this thread) and the other (the peer process).
struct cpu_cost {
    double own = 0, peer = 0, waits = 0;
    long trips = 0;
    void add(double own_us, double peer_us, double both_waits, long n)
    {
        own += own_us;
        peer += peer_us;
        waits += both_waits;
        trips += n;
    }
    double waits_per_trip() const { return trips ? waits / static_cast<double>(trips) : 0; }
    double per_trip() const { return trips ? (own + peer) / static_cast<double>(trips) : 0; }
};
cpu_cost raw_udp_cpu, null_udp_cpu, auth_udp_cpu;
pid_t udp_peer = 0; // whose processor time a round's peer side is

rpc_if_rep_t null_if() { return bench_null::interface("9d1e0f6a-2b3c-4d5e-8f70-a1b2c3d4e5f6"); }

// A child process that echoes datagrams; returns its pid, port in *port.
pid_t start_echo(int *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd, (sockaddr *)&sa, sizeof sa);
    int size = 4 << 20; // as a server endpoint: a deep receive buffer, a receive time-out
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    pid_t pid = fork();
    if (pid == 0) {
        char buf[2048];
        while (true) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &fl);
            if (n > 0)
                sendto(fd, buf, static_cast<size_t>(n), 0, (sockaddr *)&from, fl);
        }
    }
    close(fd);
    return pid;
}

// A child process that echoes 76-octet messages on one TCP connection at a time.
pid_t start_tcp_echo(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd, (sockaddr *)&sa, sizeof sa);
    listen(fd, 8);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    pid_t pid = fork();
    if (pid == 0) {
        while (true) {
            int c = accept(fd, nullptr, nullptr);
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[76];
            while (recv(c, buf, sizeof buf, MSG_WAITALL) == sizeof buf && send(c, buf, sizeof buf, 0) == sizeof buf) {
            }
            close(c);
        }
    }
    close(fd);
    return pid;
}

// A child RPC server of the null interface; returns its pid and string bindings.
pid_t start_server(std::vector<std::string> &bindings)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        static rpc_if_rep_t ifs = null_if();
        unsigned32 st;
        rpc_server_use_protseq((unsigned_char_p_t) "ncadg_ip_udp", 0, &st);
        rpc_server_use_protseq((unsigned_char_p_t) "ncacn_ip_tcp", 0, &st);
        rpc_server_register_if(&ifs, nullptr, nullptr, &st);
        rpc_binding_vector_p_t v;
        rpc_server_inq_bindings(&v, &st);
        std::string all;
        for (unsigned i = 0; i < v->count; ++i) {
            unsigned_char_p_t s;
            rpc_binding_to_string_binding(v->binding_h[i], &s, &st);
            all += reinterpret_cast<char *>(s);
            all += "\n";
            rpc_string_free(&s, &st);
        }
        if (write(fds[1], all.data(), all.size()) < 0)
            _exit(1);
        close(fds[1]);
        rpc_server_listen(32, &st);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        bindings.push_back(text.substr(at, nl - at));
    return pid;
}

// A receive that waits on through its time-outs (a loopback datagram is not lost).
ssize_t recv_waiting(int fd, char *buf, std::size_t len)
{
    ssize_t n;
    while ((n = recv(fd, buf, len, 0)) < 0 && (errno == EAGAIN || errno == EINTR)) {
    }
    return n;
}

double raw_round_trip_us(int port, double seconds)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    connect(fd, (sockaddr *)&sa, sizeof sa);
    timeval tv{0, 50000}; // as a calling thread's socket: a receive time-out to resend after
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[76] = {};
    long n = 0;
    auto end = clk::now() + std::chrono::duration<double>(seconds);
    double own0 = thread_cpu_us(), peer0 = process_cpu_us(udp_peer);
    double waits0 = process_waits(0) + process_waits(udp_peer);
    auto t0 = clk::now();
    while (clk::now() < end) {
        for (int i = 0; i < 100; ++i, ++n)
            if (send(fd, buf, sizeof buf, 0) < 0 || recv_waiting(fd, buf, sizeof buf) < 0) {
                std::fprintf(stderr, "raw datagram exchange failed\n");
                std::exit(1);
            }
    }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / static_cast<double>(n);
    raw_udp_cpu.add(thread_cpu_us() - own0, process_cpu_us(udp_peer) - peer0,
                    process_waits(0) + process_waits(udp_peer) - waits0, n);
    close(fd);
    return us;
}

double raw_tcp_round_trip_us(int port, double seconds)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0)
        std::exit(1);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[76] = {};
    long n = 0;
    auto end = clk::now() + std::chrono::duration<double>(seconds);
    auto t0 = clk::now();
    while (clk::now() < end) {
        for (int i = 0; i < 100; ++i, ++n)
            if (send(fd, buf, sizeof buf, 0) != sizeof buf || recv(fd, buf, sizeof buf, MSG_WAITALL) != sizeof buf)
                std::exit(1);
    }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / static_cast<double>(n);
    close(fd);
    return us;
}

double null_round_trip_us(const std::string &binding, double seconds, cpu_cost *cost = nullptr, pid_t peer = 0,
                          sec_login_handle_t who = nullptr)
{
    static rpc_if_rep_t ifs = null_if();
    rpc_binding_handle_t b;
    unsigned32 st;
    rpc_binding_from_string_binding((unsigned_char_p_t)binding.c_str(), &b, &st);
    if (who)
        rpc_binding_set_auth_info(b, (unsigned_char_p_t) "bench/server", rpc_c_protect_level_default,
                                  rpc_c_authn_default, who, rpc_c_authz_name, &st);
    std::vector<std::uint8_t> in, out;
    long n = 0;
    auto end = clk::now() + std::chrono::duration<double>(seconds);
    double own0 = thread_cpu_us(), peer0 = cost ? process_cpu_us(peer) : 0;
    double waits0 = cost ? process_waits(0) + process_waits(peer) : 0;
    auto t0 = clk::now();
    while (clk::now() < end) {
        for (int i = 0; i < 100; ++i, ++n) {
            rpc_ss_call(b, &ifs, 0, in, out, "null_call", &st);
            if (st != rpc_s_ok) {
                std::fprintf(stderr, "null call failed: 0x%08x\n", st);
                std::exit(1);
            }
        }
    }
    double us = std::chrono::duration<double, std::micro>(clk::now() - t0).count() / static_cast<double>(n);
    if (cost)
        cost->add(thread_cpu_us() - own0, process_cpu_us(peer) - peer0, process_waits(0) + process_waits(peer) - waits0,
                  n);
    rpc_binding_free(&b, &st);
    return us;
}

double concurrent_calls_per_second(const std::string &binding, int callers, double seconds)
{
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    auto end = clk::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> t;
    auto t0 = clk::now();
    for (int i = 0; i < callers; ++i)
        t.emplace_back([&] {
            static rpc_if_rep_t ifs = null_if();
            rpc_binding_handle_t b;
            unsigned32 st;
            rpc_binding_from_string_binding((unsigned_char_p_t)binding.c_str(), &b, &st);
            std::vector<std::uint8_t> in, out;
            while (clk::now() < end) {
                rpc_ss_call(b, &ifs, 0, in, out, "null_call", &st);
                if (st != rpc_s_ok)
                    failed = true;
                calls++;
            }
            rpc_binding_free(&b, &st);
        });
    for (auto &th : t)
        th.join();
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    if (failed)
        std::fprintf(stderr, "some concurrent calls failed\n");
    return static_cast<double>(calls) / s;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    // calls are made as in an installation: a store of its own, whose fault table the
    // client looks at on every call
    char dir[] = "/tmp/rpcbench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    setenv("DCELOCAL", dir, 1);
    std::string err;
    if (!bench_cell::make(dir, err)) {
        std::fprintf(stderr, "no store: %s\n", err.c_str());
        return 1;
    }
    sec_login_handle_t login = bench_cell::login();
    if (!login) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }
    int port, tcp_port;
    pid_t echo = start_echo(&port), tcp_echo = start_tcp_echo(&tcp_port);
    udp_peer = echo;
    std::vector<std::string> bindings;
    pid_t server = start_server(bindings);
    std::string udp, tcp;
    for (auto &b : bindings)
        (b.rfind("ncadg_ip_udp", 0) == 0 ? udp : tcp) = b;

    // warm up every path
    raw_round_trip_us(port, 0.2);
    raw_tcp_round_trip_us(tcp_port, 0.2);
    null_round_trip_us(udp, 0.2);
    null_round_trip_us(tcp, 0.2);
    null_round_trip_us(udp, 0.2, nullptr, 0, login);
    null_round_trip_us(tcp, 0.2, nullptr, 0, login);
    raw_udp_cpu = {};

    // alternate short rounds so that load from elsewhere hits both alike; medians
    std::vector<double> raws, raw_tcps, udps, tcps, udp_ratios, tcp_ratios, auths, auth_ratios;
    std::vector<double> auth_tcps, auth_raw_ratios, auth_tcp_ratios, auth_tcp_raw_ratios;
    constexpr int rounds = 15;
    for (int r = 0; r < rounds; ++r) {
        raws.push_back(raw_round_trip_us(port, seconds / rounds));
        udps.push_back(null_round_trip_us(udp, seconds / rounds, &null_udp_cpu, server));
        raw_tcps.push_back(raw_tcp_round_trip_us(tcp_port, seconds / rounds));
        tcps.push_back(null_round_trip_us(tcp, seconds / rounds));
        udp_ratios.push_back(udps.back() / raws.back());
        auths.push_back(null_round_trip_us(udp, seconds / rounds, &auth_udp_cpu, server, login));
        auth_ratios.push_back(auths.back() / udps.back());
        tcp_ratios.push_back(tcps.back() / raw_tcps.back());
        auth_tcps.push_back(null_round_trip_us(tcp, seconds / rounds, nullptr, 0, login));
        auth_raw_ratios.push_back(auths.back() / raws.back());
        auth_tcp_ratios.push_back(auth_tcps.back() / tcps.back());
        auth_tcp_raw_ratios.push_back(auth_tcps.back() / raw_tcps.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto best = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    double raw = median(raws), raw_tcp = median(raw_tcps), null_udp = median(udps), null_tcp = median(tcps);
    double cps = concurrent_calls_per_second(udp, 32, seconds);

    std::printf("raw UDP ping-pong round trip (reference): %8.2f us\n", raw);
    std::printf("raw TCP ping-pong round trip (reference): %8.2f us\n", raw_tcp);
    std::printf(
        "null call over ncadg_ip_udp:              %8.2f us   ratio %.2f (median of rounds %.2f; goal <= 1.2)\n",
        null_udp, null_udp / raw, median(udp_ratios));
    std::printf(
        "null call over ncacn_ip_tcp:              %8.2f us   ratio %.2f (median of rounds %.2f; goal <= 1.5)\n",
        null_tcp, null_tcp / raw_tcp, median(tcp_ratios));
    std::printf("best rounds: raw UDP %.2f us, null UDP %.2f us, ratio %.2f; raw TCP %.2f us, null TCP %.2f us, "
                "ratio %.2f\n",
                best(raws), best(udps), best(udps) / best(raws), best(raw_tcps), best(tcps),
                best(tcps) / best(raw_tcps));
    std::printf("processor time per UDP round trip, both sides: raw %.2f us, null call %.2f us, ratio %.2f\n",
                raw_udp_cpu.per_trip(), null_udp_cpu.per_trip(), null_udp_cpu.per_trip() / raw_udp_cpu.per_trip());
    std::printf("waits for a wake-up per UDP round trip, both sides: raw %.2f, null call %.2f\n",
                raw_udp_cpu.waits_per_trip(), null_udp_cpu.waits_per_trip());
    std::printf("32 concurrent callers, ncadg_ip_udp:      %8.0f calls/s\n", cps);
    double auth = median(auths);
    std::printf("authenticated null call (authz_name), ncadg_ip_udp: %8.2f us   ratio to anonymous %.2f (median of "
                "rounds %.2f, best rounds %.2f)\n",
                auth, auth / null_udp, median(auth_ratios), best(auths) / best(udps));
    std::printf("processor time per UDP round trip, both sides: anonymous %.2f us, authenticated %.2f us, ratio %.2f\n",
                null_udp_cpu.per_trip(), auth_udp_cpu.per_trip(), auth_udp_cpu.per_trip() / null_udp_cpu.per_trip());
    double auth_tcp = median(auth_tcps);
    std::printf("authenticated null call (authz_name), ncacn_ip_tcp: %8.2f us   ratio to anonymous %.2f (median of "
                "rounds %.2f, best rounds %.2f)\n",
                auth_tcp, auth_tcp / null_tcp, median(auth_tcp_ratios), best(auth_tcps) / best(tcps));
    std::printf("authenticated null calls to the raw exchange: ncadg_ip_udp %.2f (median of rounds %.2f, best rounds "
                "%.2f), ncacn_ip_tcp %.2f (median of rounds %.2f, best rounds %.2f)\n",
                auth / raw, median(auth_raw_ratios), best(auths) / best(raws), auth_tcp / raw_tcp,
                median(auth_tcp_raw_ratios), best(auth_tcps) / best(raw_tcps));
    // the holders check alone, as a datagram request makes it before it is sent
    {
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &dest.sin_addr);
        const std::vector<uid_t> holders{0, geteuid()};
        long n = 0;
        auto t0 = clk::now();
        auto end = t0 + std::chrono::duration<double>(seconds / 4);
        while (clk::now() < end)
            for (int i = 0; i < 100; ++i, ++n)
                dce::rpc::port_held_only_by(dce::rpc::transport::udp, dest, holders);
        std::printf("who holds a UDP port (socket diagnostics, both families): %.2f us a look\n",
                    std::chrono::duration<double, std::micro>(clk::now() - t0).count() / static_cast<double>(n));
    }
    error_status_t lst;
    sec_login_purge_context(&login, &lst);
    kill(echo, SIGKILL);
    kill(tcp_echo, SIGKILL);
    kill(server, SIGKILL);
    waitpid(echo, nullptr, 0);
    waitpid(tcp_echo, nullptr, 0);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
