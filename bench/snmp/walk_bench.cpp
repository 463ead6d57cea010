// A full walk of the DCE MIB through snmpd and cellmibd (beside the stand-in DCE daemons,
// in a sandbox; the agent's clock at its own pace, so the records of the first walk stay
// fresh for 30 seconds, longer than a default run), against walks of subtrees that snmpd
// answers itself, in the same run and with the same client. The client walks with GETNEXT over one session held open in this
// process (what snmpwalk sends, without its start-up, which costs more than a whole walk
// and would swamp the figures), and the subtrees take turns round by round, so that a
// change of the machine's load falls on all of them alike. To tell what the AgentX hop
// costs by itself, a second snmpd master leaves its interface tables to snmpd started as
// its AgentX subagent: the same tables, answered by the same code, one hop away.
// Prints the time per variable of each subtree (wall time of the median and of the
// fastest walk, and the CPU time that the master, the subagent and the client spent)
// and the ratios.
//
//   bench_snmp_walk [rounds]   (root: it runs itself again inside a sandbox)
#include "cellmibd_bench_site.h"
#include "getnext_walker.h"
#include "snmp_lab.h"

#include <sandbox/sandbox_test.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Subtree {
    const char *what;
    std::string root;
    GetnextWalker *walker;
    pid_t master, subagent;
    int variables = 0;
    std::vector<double> seconds;   // one per round
    std::vector<double> latencies; // every request's round trip, all rounds
    double cpu_seconds[3] = {};    // of the master, the subagent and the client, all rounds
};

// CPU time a process has run, all its threads (the scheduler's count, in ns).
double cpu_of(pid_t pid)
{
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(task.path() / "schedstat");
        double ns = 0;
        if (f >> ns)
            total += ns;
    }
    return total / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double wall(const Subtree &t) { return median(t.seconds) / t.variables; }
// the median round trip of one request: what a request costs when nothing else on the
// machine comes between (most requests, even on a busy machine)
double round_trip(const Subtree &t) { return median(t.latencies); }
double fastest(const Subtree &t) { return *std::min_element(t.seconds.begin(), t.seconds.end()) / t.variables; }
double cpu_part(const Subtree &t, int p, int rounds) { return t.cpu_seconds[p] / rounds / t.variables; }
double cpu(const Subtree &t, int rounds)
{
    return cpu_part(t, 0, rounds) + cpu_part(t, 1, rounds) + cpu_part(t, 2, rounds);
}

// the ratio of a's time per variable to b's: wall time of the median walk, of the
// fastest, and CPU time
void print_ratio(const Subtree &a, const Subtree &b, int rounds)
{
    std::printf("ratio per variable %-30s / %-30s wall %.2f (fastest %.2f), median round trip %.2f, CPU %.2f\n", a.what,
                b.what, wall(a) / wall(b), fastest(a) / fastest(b), round_trip(a) / round_trip(b),
                cpu(a, rounds) / cpu(b, rounds));
}

// The bare round trip of one message between two processes over a unix-domain stream,
// each side waiting in select and reading and writing as the subagent does: what any
// hop costs on this machine before either side does any work. Median over n, seconds.
double bare_round_trip(int n)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    char buf[128] = {};
    auto wait_readable = [](int fd) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{5, 0};
        return select(fd + 1, &fds, nullptr, nullptr, &tv) > 0;
    };
    pid_t echo = fork();
    if (echo == 0) {
        close(sv[0]);
        for (;;) {
            ssize_t r = wait_readable(sv[1]) ? recv(sv[1], buf, sizeof buf, MSG_DONTWAIT) : 0;
            if (r <= 0 || send(sv[1], buf, static_cast<size_t>(r), 0) != r)
                _exit(0);
        }
    }
    close(sv[1]);
    std::vector<double> trips;
    for (int i = 0; echo > 0 && i < n; ++i) {
        auto start = std::chrono::steady_clock::now();
        // an AgentX GETNEXT of the walk is about this long
        if (send(sv[0], buf, 88, 0) != 88 || !wait_readable(sv[0]) || recv(sv[0], buf, sizeof buf, MSG_DONTWAIT) <= 0)
            break;
        trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    close(sv[0]);
    if (echo > 0)
        waitpid(echo, nullptr, 0);
    return trips.size() == static_cast<size_t>(n) ? median(trips) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (!sandbox::inside()) {
        if (!sandbox::available()) {
            std::fprintf(stderr, "needs root and unshare for the sandbox\n");
            return 1;
        }
        std::string inner;
        int rc = cellmibd_bench::rerun_in_sandbox({std::to_string(rounds)}, inner);
        std::fputs(inner.c_str(), stdout);
        return rc;
    }
    // the suite's clock at its own pace: records stay fresh for 30 seconds
    cellmibd_bench::Site site;
    snmplab::Lab &lab = site.lab;
    if (!cellmibd_bench::start_site(site, 1)) {
        std::fprintf(stderr, "snmpd, cellmibd or the stand-in daemons did not start (%s)\n", lab.dir.c_str());
        return 1;
    }
    // the interface tables' modules (interfaces and ifMIB) in the subagent, not the master
    const std::string interface_modules = "ifTable,ifXTable,interface";
    snmplab::LabOptions hop_options;
    hop_options.master_modules = "-" + interface_modules;
    snmplab::Lab hop(hop_options);
    if (!hop.start_master() || !hop.start_snmpd_subagent(interface_modules)) {
        std::fprintf(stderr, "snmpd did not start as master or as AgentX subagent\n");
        return 1;
    }

    GetnextWalker walker(lab.port), hop_walker(hop.port);
    if (!walker.open() || !hop_walker.open()) {
        std::fprintf(stderr, "no session to snmpd\n");
        return 1;
    }

    // the DCE MIB as cellmibd answers it, references snmpd answers from its own memory
    // (see docs/snmp.md for the choice), and two of them again one AgentX hop away
    pid_t master = lab.master.pid(), agent = lab.agent.pid();
    pid_t hop_master = hop.master.pid(), hop_agent = hop.snmpd_subagent.pid();
    std::vector<Subtree> trees = {
        {"DCE MIB (cellmibd over AgentX)", ".1.3.22.1.7.1", &walker, master, agent},
        {"interfaces (snmpd itself)", ".1.3.6.1.2.1.2", &walker, master, agent},
        {"IP (snmpd itself)", ".1.3.6.1.2.1.4", &walker, master, agent},
        {"ifMIB (snmpd itself)", ".1.3.6.1.2.1.31", &walker, master, agent},
        {"interfaces (snmpd over AgentX)", ".1.3.6.1.2.1.2", &hop_walker, hop_master, hop_agent},
        {"ifMIB (snmpd over AgentX)", ".1.3.6.1.2.1.31", &hop_walker, hop_master, hop_agent},
    };
    for (Subtree &t : trees) {
        // warms the records and snmpd's caches; the subagent snmpd registers its
        // tables one by one after it connects: the hop's walks wait for all of them
        t.variables = t.walker->walk(t.root);
        if (t.walker == &hop_walker) {
            const Subtree &direct = t.root == trees[1].root ? trees[1] : trees[3];
            snmplab::wait_for([&] { return (t.variables = t.walker->walk(t.root)) == direct.variables; }, 10);
        }
        if (t.variables <= 0) {
            std::fprintf(stderr, "the walk of %s failed\n", t.what);
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (Subtree &t : trees) {
            pid_t pids[3] = {t.master, t.subagent, getpid()};
            double cpu_before[3];
            for (int p = 0; p < 3; ++p)
                cpu_before[p] = cpu_of(pids[p]);
            auto start = std::chrono::steady_clock::now();
            if (t.walker->walk(t.root, &t.latencies) != t.variables) {
                std::fprintf(stderr, "the walk of %s changed length\n", t.what);
                return 1;
            }
            t.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            for (int p = 0; p < 3; ++p)
                t.cpu_seconds[p] += cpu_of(pids[p]) - cpu_before[p];
        }
    }

    std::printf(
        "GETNEXT walks through snmpd, %d rounds each after one to warm up. Wall time per variable: of the median "
        "walk, of the fastest, and the median round trip of one request; CPU: master, subagent and client, mean\n",
        rounds);
    for (const Subtree &t : trees)
        std::printf("%-30s %4d variables  wall %6.1f us (fastest %6.1f, median round trip %6.1f)  CPU %6.1f us "
                    "(master %.1f, subagent %.1f, client %.1f)\n",
                    t.what, t.variables, wall(t) * 1e6, fastest(t) * 1e6, round_trip(t) * 1e6, cpu(t, rounds) * 1e6,
                    cpu_part(t, 0, rounds) * 1e6, cpu_part(t, 1, rounds) * 1e6, cpu_part(t, 2, rounds) * 1e6);
    // the DCE MIB against snmpd's own subtrees; what the hop alone costs snmpd's own
    // tables; the DCE subagent against snmpd as a subagent
    for (size_t i = 1; i < 4; ++i)
        print_ratio(trees[0], trees[i], rounds);
    print_ratio(trees[4], trees[1], rounds);
    print_ratio(trees[5], trees[3], rounds);
    print_ratio(trees[0], trees[4], rounds);

    // what the hop cannot go below: snmpd's own round trip plus a bare one
    double bare = bare_round_trip(5000);
    if (bare > 0)
        std::printf("bare round trip between two processes over a unix socket: %.1f us; IP's median round trip with "
                    "it added: ratio %.2f\n",
                    bare * 1e6, (round_trip(trees[2]) + bare) / round_trip(trees[2]));
    return 0;
}
