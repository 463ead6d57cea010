// cellmibd walked in full through snmpd, beside the stand-in DCE daemons answering from
// a fixture cell, in a sandbox:
//  - Soak: 200 walks (CELLMIBD_SOAK_WALKS), each refreshing every group (the agent's
//    clock runs 100 times faster, so no record outlives a walk), with the agent's
//    descriptors and threads (from /proc) and its DCE handles (bindings, name-service
//    contexts, registry sites, clerk handles, login contexts: the heartbeat's trace line)
//    the same before and after. Built with AddressSanitizer, the agent runs under it too.
//  - ColdAndWarm: the time of a full walk when every record is stale and when every
//    record is fresh, and the processes the agent forks for each (counted by strace).
//
//   bench_cellmibd_walks [--gtest_filter=CellmibdWalks.Soak]
#include "cellmibd_bench_site.h"
#include "cellmibd_site.h"
#include "getnext_walker.h"
#include "snmp_lab.h"

#include <sandbox/sandbox_test.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace cellmibd_bench;
using namespace cellmibd_site;
using snmplab::Lab;
using snmplab::Process;

namespace {

// Runs the current test again inside a sandbox and shows what it printed there.
#define IN_SANDBOX_SHOWING_FIGURES()                                                                                   \
    if (!sandbox::inside()) {                                                                                          \
        if (!sandbox::available())                                                                                     \
            GTEST_SKIP() << "needs root and unshare for the sandbox";                                                  \
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();                                    \
        std::string inner;                                                                                             \
        int rc =                                                                                                       \
            rerun_in_sandbox({std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, inner);  \
        std::fputs(inner.c_str(), stdout);                                                                             \
        EXPECT_EQ(rc, 0);                                                                                              \
        return;                                                                                                        \
    }

int entries(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

std::string trace_path() { return dcelocal() + "/var/sysmgmt/adm/cellmibd/cellmibd.trace"; }

// The agent's handles as its heartbeat last traced them, once a new line came after `after`
// lines of that kind.
std::string handles_after(size_t after, size_t *lines)
{
    std::string last;
    snmplab::wait_for(
        [&] {
            std::string trace = snmplab::read_file(trace_path());
            size_t n = count(trace, "Open handles: ");
            if (n <= after)
                return false;
            size_t at = trace.rfind("Open handles: ");
            last = trace.substr(at, trace.find('\n', at) - at);
            *lines = n;
            return true;
        },
        30);
    return last;
}

// One full walk of the DCE MIB; *variables takes the count seen (-1: a request failed).
double walk_seconds(GetnextWalker &walker, int *variables)
{
    auto start = std::chrono::steady_clock::now();
    *variables = walker.walk(".1.3.22.1.7.1");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// What pid and its children did while `what` ran, as strace saw it: processes started
// (not threads), connections opened, and messages sent (the AgentX answers to the master,
// one per variable and one past the end, and the servers' RPC calls).
struct Activity {
    int forks = -1, connects = 0, messages = 0;
};

Activity activity_during(pid_t pid, const std::function<void()> &what, const std::string &log)
{
    Process tracer;
    if (access("/usr/bin/strace", X_OK) != 0 ||
        !tracer.start({"/usr/bin/strace", "-f", "-qq", "-e",
                       "trace=fork,vfork,clone,clone3,connect,sendto,sendmsg,sendmmsg", "-e", "signal=none", "-o", log,
                       "-p", std::to_string(pid)},
                      {}, log + ".out"))
        return {};
    // attached once strace has written its first line (or a moment passed)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    what();
    kill(tracer.pid(), SIGINT);
    tracer.stop();
    Activity a;
    a.forks = 0;
    std::string text = snmplab::read_file(log);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool process = line.find("fork(") != std::string::npos ||
                       (line.find("clone") != std::string::npos && line.find("CLONE_THREAD") == std::string::npos);
        bool done = line.find("= ") != std::string::npos && line.find("= -1") == std::string::npos;
        a.forks += process && done;
        a.connects += line.find("connect(") != std::string::npos;
        a.messages += line.find("send") != std::string::npos && done;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return a;
}

TEST(CellmibdWalks, Soak)
{
    IN_SANDBOX_SHOWING_FIGURES();
    int walks = std::getenv("CELLMIBD_SOAK_WALKS") ? std::atoi(std::getenv("CELLMIBD_SOAK_WALKS")) : 200;
    Site site;
    ASSERT_TRUE(start_site(site, 100)) << site.lab.dir;
    Lab &lab = site.lab;
    pid_t agent = lab.agent.pid();
    GetnextWalker walker(lab.port);
    int variables = 0;
    walk_seconds(walker, &variables);
    ASSERT_GT(variables, 0);
    // the first heartbeat line after that walk: the bindings the walk made are cached
    size_t lines = count(snmplab::read_file(trace_path()), "Open handles: ");
    std::string before = handles_after(lines, &lines);
    int fds = entries("/proc/" + std::to_string(agent) + "/fd");
    int threads = entries("/proc/" + std::to_string(agent) + "/task");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < walks; ++i) {
        int n = 0;
        walk_seconds(walker, &n);
        ASSERT_EQ(n, variables) << "walk " << i;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string after = handles_after(lines, &lines);
    ASSERT_TRUE(lab.agent.running());
    EXPECT_EQ(after, before);
    EXPECT_EQ(entries("/proc/" + std::to_string(agent) + "/fd"), fds);
    EXPECT_EQ(entries("/proc/" + std::to_string(agent) + "/task"), threads);
    std::printf("%d walks of %d variables in %.1f s; agent before: %d descriptors, %d threads, %s\n", walks, variables,
                seconds, fds, threads, before.c_str());
    std::printf("after: %d descriptors, %d threads, %s\n", entries("/proc/" + std::to_string(agent) + "/fd"),
                entries("/proc/" + std::to_string(agent) + "/task"), after.c_str());
}

TEST(CellmibdWalks, ColdAndWarm)
{
    IN_SANDBOX_SHOWING_FIGURES();
    // the clock runs 10 times faster: a record is stale after 3 s
    Site site;
    ASSERT_TRUE(start_site(site, 10)) << site.lab.dir;
    Lab &lab = site.lab;
    GetnextWalker walker(lab.port);
    int variables = 0;
    std::vector<double> cold, warm;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3300));
        cold.push_back(walk_seconds(walker, &variables));
        ASSERT_GT(variables, 0);
        for (int j = 0; j < 2; ++j)
            warm.push_back(walk_seconds(walker, &variables));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    Activity in_cold = activity_during(
        lab.agent.pid(), [&] { walk_seconds(walker, &variables); }, lab.dir + "/strace.cold");
    Activity in_warm = activity_during(
        lab.agent.pid(), [&] { walk_seconds(walker, &variables); }, lab.dir + "/strace.warm");
    std::printf("full walk of %d variables (GETNEXT, one client session): cold %.1f ms, warm %.1f ms "
                "(medians of %zu and %zu)\n",
                variables, median(cold) * 1e3, median(warm) * 1e3, cold.size(), warm.size());
    std::printf("the agent in a cold walk: %d processes forked, %d connections opened, %d messages sent; in a warm "
                "one: %d, %d, %d\n",
                in_cold.forks, in_cold.connects, in_cold.messages, in_warm.forks, in_warm.connects, in_warm.messages);
}

} // namespace
