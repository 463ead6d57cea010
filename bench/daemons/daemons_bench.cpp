// daemons_bench [rounds]: in a sandbox (a private PID namespace, where process ids
// are handed out one after another) with four stand-in daemons running, measures
//   - one running_map of every daemon (DAEMONS_ALL), as the configuration runs call it;
//   - the reference: a single `ps -e -o pid,args`, its output into a file;
// alternating, `rounds` times each (default 20), and prints the medians, their ratio,
// and how many processes each forked (from the namespace's last process id).
// Without root (no sandbox) it exits 77.
#include "cellconf/daemon_probes.h"
#include "cellconf/process_runner.h"
#include "cellconf/system_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

long LastPid()
{
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    long pid = -1;
    in >> pid;
    return pid;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Sample {
    double ms;
    long forked;
};

template <typename F>
Sample Measure(F &&f)
{
    long before = LastPid();
    auto t0 = clk::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    return {ms, LastPid() - before};
}

int InSandbox(int rounds)
{
    const std::string dcelocal = std::getenv("DCELOCAL");
    // before the daemons start: their threads take process ids too
    Sample check = Measure([] { CheckForSystemFunctions(); });
    std::vector<pid_t> daemons;
    for (const char *name : {"dced", "secd", "cdsd", "cdsclerk"}) {
        RunOptions o;
        o.wait = false;
        o.stdout_fd = o.stderr_fd = RunOptions::kDevNull;
        RunResult r;
        if (RunProgram({dcelocal + "/bin/" + name}, o, &r) != 0) {
            std::fprintf(stderr, "daemons_bench: cannot start %s\n", name);
            return 1;
        }
        daemons.push_back(r.pid);
    }
    usleep(500 * 1000); // let them settle, threads and all

    const std::string out = dcelocal + "/tmp/ps.out";
    std::vector<double> map_ms, ps_ms;
    long map_forks = 0, ps_forks = 0;
    unsigned map = 0;
    for (int i = 0; i < rounds; ++i) {
        Sample m = Measure([&] { running_map(DAEMONS_ALL, &map, 0, 0); });
        Sample p = Measure([&] {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            RunOptions o;
            o.stdout_fd = fd;
            RunProgram({"ps", "-e", "-o", "pid,args"}, o, nullptr);
            close(fd);
        });
        map_ms.push_back(m.ms);
        ps_ms.push_back(p.ms);
        map_forks = m.forked;
        ps_forks = p.forked;
    }
    for (pid_t pid : daemons)
        kill(pid, SIGTERM);
    for (pid_t pid : daemons)
        waitpid(pid, nullptr, 0);

    double map_med = Median(map_ms), ps_med = Median(ps_ms);
    std::printf("daemons found running: map 0x%x (dced, secd, cdsd, cdsclerk started)\n", map);
    std::printf("system-command check, once per process: %.2f ms, %ld processes\n", check.ms, check.forked);
    std::printf("median of %d rounds                        %10s %10s\n", rounds, "ms", "processes");
    std::printf("%-40s %10.2f %10ld\n", "running_map(DAEMONS_ALL)", map_med, map_forks);
    std::printf("%-40s %10.2f %10ld\n", "ps -e -o pid,args (reference)", ps_med, ps_forks);
    std::printf("ratio running_map / ps: %.1f (time), %.1f (processes)\n", map_med / ps_med,
                ps_forks ? double(map_forks) / double(ps_forks) : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const char *inside = std::getenv("DCEHOST_SANDBOX");
    if (inside && std::string(inside) == "1")
        return InSandbox(rounds);
    if (geteuid() != 0) {
        std::fprintf(stderr, "daemons_bench: the sandbox needs root\n");
        return 77;
    }
    std::string self = "/proc/self/exe", sandbox = std::string(DCEHOST_BINARY_DIR) + "/bin/dcesandbox";
    char path[4096];
    ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return 1;
    path[n] = '\0';
    std::string count = std::to_string(rounds);
    execl(sandbox.c_str(), sandbox.c_str(), "--", path, count.c_str(), static_cast<char *>(nullptr));
    std::perror(sandbox.c_str());
    return 1;
}
