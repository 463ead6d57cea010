// A full walk of the DCE MIB through snmpd and the subagent, answered from warm records,
// against walks of subtrees that snmpd answers itself, in the same run and with the same
// client. The client walks with GETNEXT over one session held open in this process (what
// snmpwalk sends, without its start-up, which costs more than a whole walk and would
// swamp the figures), and the subtrees take turns round by round, so that a change of
// the machine's load falls on all of them alike. Prints the time per variable of each
// subtree (wall time of the median and of the fastest walk, and the CPU time that snmpd,
// the subagent and the client spent) and the ratios of the DCE MIB's to the others'.
#include "getnext_walker.h"
#include "snmp_lab.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Subtree {
    const char *what;
    std::string root;
    int variables = 0;
    std::vector<double> seconds; // one per round
    double cpu_seconds[3] = {};  // of snmpd, the subagent and the client, all rounds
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

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    snmplab::Lab lab;
    if (!lab.usable() || !lab.start_master() || !lab.start_agent()) {
        std::fprintf(stderr, "snmpd, the clients or the test subagent are missing\n");
        return 1;
    }

    GetnextWalker walker(lab.port);
    if (!walker.open()) {
        std::fprintf(stderr, "no session to snmpd\n");
        return 1;
    }

    // the DCE MIB (226 objects and cells), and references snmpd answers from its own
    // memory (see docs/snmp.md for the choice)
    std::vector<Subtree> trees = {
        {"DCE MIB (subagent over AgentX)", ".1.3.22.1.7.1"},
        {"interfaces (snmpd itself)", ".1.3.6.1.2.1.2"},
        {"IP (snmpd itself)", ".1.3.6.1.2.1.4"},
        {"ifMIB (snmpd itself)", ".1.3.6.1.2.1.31"},
    };
    for (Subtree &t : trees) {
        t.variables = walker.walk(t.root); // warms the records and snmpd's caches
        if (t.variables <= 0) {
            std::fprintf(stderr, "the walk of %s failed\n", t.what);
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (Subtree &t : trees) {
            pid_t pids[3] = {lab.master.pid(), lab.agent.pid(), getpid()};
            double cpu_before[3];
            for (int p = 0; p < 3; ++p)
                cpu_before[p] = cpu_of(pids[p]);
            auto start = std::chrono::steady_clock::now();
            if (walker.walk(t.root) != t.variables) {
                std::fprintf(stderr, "the walk of %s changed length\n", t.what);
                return 1;
            }
            t.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            for (int p = 0; p < 3; ++p)
                t.cpu_seconds[p] += cpu_of(pids[p]) - cpu_before[p];
        }
    }

    std::printf("GETNEXT walks through snmpd, %d rounds each, warm. Wall time per variable: of the median "
                "walk and of the fastest; CPU: snmpd, subagent and client, mean\n",
                rounds);
    auto wall = [](const Subtree &t) { return median(t.seconds) / t.variables; };
    auto fastest = [](const Subtree &t) { return *std::min_element(t.seconds.begin(), t.seconds.end()) / t.variables; };
    auto cpu_part = [rounds](const Subtree &t, int p) { return t.cpu_seconds[p] / rounds / t.variables; };
    auto cpu = [&](const Subtree &t) { return cpu_part(t, 0) + cpu_part(t, 1) + cpu_part(t, 2); };
    for (const Subtree &t : trees)
        std::printf("%-30s %4d variables  wall %6.1f us (fastest %6.1f)  CPU %6.1f us (snmpd %.1f, subagent %.1f, "
                    "client %.1f)\n",
                    t.what, t.variables, wall(t) * 1e6, fastest(t) * 1e6, cpu(t) * 1e6, cpu_part(t, 0) * 1e6,
                    cpu_part(t, 1) * 1e6, cpu_part(t, 2) * 1e6);
    for (size_t i = 1; i < trees.size(); ++i)
        std::printf("ratio per variable against %-26s wall %.2f (fastest %.2f), CPU %.2f\n", trees[i].what,
                    wall(trees[0]) / wall(trees[i]), fastest(trees[0]) / fastest(trees[i]),
                    cpu(trees[0]) / cpu(trees[i]));
    return 0;
}
