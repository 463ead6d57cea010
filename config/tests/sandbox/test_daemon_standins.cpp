// The probes, the start and the stop against real stand-in daemons, each test in a
// sandbox of its own (a private process table: nothing else is probed or signalled).
// The waits run on the suite clock, scaled so that a minute passes in a second or two.
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "foundation_fixture.h"

#include <dce/dce_clock.h>
#include <sandbox/sandbox_test.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#define RUN_IN_SANDBOX()                                                                                               \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST();                                                                              \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

namespace {

class Standins : public FoundationTest {
  protected:
    void SetUp() override
    {
        const char *installed = std::getenv("DCELOCAL");
        installation_ = installed ? installed : "";
        FoundationTest::SetUp();
        if (!sandbox::inside())
            return;
        // the sandbox's installation, with bin/ holding the stand-in daemons
        setenv("DCELOCAL", installation_.c_str(), 1);
        // a start or stop wait (12 pauses of 5 s) takes 1.5 s of real time: room for a
        // daemon to start or end on a loaded machine, short where a test waits it out
        dce_clock_set_scale(40);
    }

    void TearDown() override
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        dce_clock_set_scale(1);
        FoundationTest::TearDown();
    }

    std::string Daemon(const char *name) const { return installation_ + "/bin/" + name; }

    // Runs `program` as a child with the arguments `args` (args[0] the name it shows),
    // as `uid`, after `delay`.
    pid_t Spawn(const std::string &program, std::vector<std::string> args, uid_t uid = 0,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            std::this_thread::sleep_for(delay);
            if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    int State(const std::string &name)
    {
        int state = -1;
        EXPECT_EQ(CheckDaemon(name.c_str(), &state), 0) << name;
        return state;
    }

    std::vector<int> Pids(const std::string &name)
    {
        int *pids = nullptr;
        int count = 0;
        EXPECT_EQ(PidsAndCount(name.c_str(), name[0] == '/', &pids, &count), 0u);
        std::vector<int> out(pids, pids + count);
        delete[] pids;
        return out;
    }

    static std::vector<std::string> Cmdline(int pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');)
            args.push_back(arg);
        return args;
    }

    static bool Alive(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t paren = stat.rfind(')');
        return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
    }

    std::string installation_;
    std::vector<pid_t> children_;
};

TEST_F(Standins, StartProbeMapAndStop)
{
    RUN_IN_SANDBOX();
    const std::string dced = Daemon("dced"), clerk = Daemon("cdsclerk");
    EXPECT_EQ(State(dced), DAEMON_ABSENT);

    // the configured argument text reaches the daemon word by word, never the shell
    std::string pwned = installation_ + "/pwned";
    std::string arguments = "-b 'two words' ; touch " + pwned + " $(touch " + pwned + ") `touch " + pwned + "`";
    EXPECT_EQ(StartDaemon(dced.c_str(), arguments.c_str(), "> /dev/null 2>&1", 1), 0u);
    EXPECT_EQ(State(dced), DAEMON_RUNNING);
    std::vector<int> pids = Pids(dced);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(Cmdline(pids[0]), (std::vector<std::string>{dced, "-b", "two words", ";", "touch", pwned, "$(touch",
                                                          pwned + ")", "`touch", pwned + "`"}));
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    EXPECT_NE(Reports().find("'" + dced + "' '-b' 'two words' ';'"), std::string::npos) << "logged when asked";
    // the tail's redirections reach the daemon: it keeps none of the caller's streams
    for (int fd : {1, 2}) {
        char target[64] = {};
        std::string link = "/proc/" + std::to_string(pids[0]) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null") << "fd " << fd;
    }

    EXPECT_EQ(StartDaemon(clerk.c_str(), "", nullptr, 0), 0u);
    EXPECT_EQ(State("/usr/sbin/cdsclerk"), DAEMON_UNCONFIRMED);

    unsigned map = 0;
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 1, 0), 1);
    EXPECT_EQ(map, unsigned(DAEMON_CDSCLERK)) << "cdsclerk is probed first";
    ClearReports();
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 0, 1), 0);
    EXPECT_EQ(map, unsigned(DAEMON_CDSCLERK | DAEMON_DCED));
    EXPECT_TRUE(Reported(1420, "dced"));
    EXPECT_EQ(CheckExtraDaemonsWorker(DceExes, "DCE"), 0);
    EXPECT_FALSE(Reported(1425, "DCE")) << "both run from the installation";

    ClearReports();
    EXPECT_EQ(StopDaemon(dced.c_str()), 0u);
    EXPECT_TRUE(Reported(1427, dced.c_str()));
    EXPECT_FALSE(Reported(1421, dced.c_str()));
    EXPECT_EQ(State(dced), DAEMON_ABSENT);
    EXPECT_EQ(StopDaemon("cdsclerk"), 0u);
    EXPECT_EQ(running_map(DAEMONS_DCE, &map, 0, 0), 0);
    EXPECT_EQ(map, 0u);
}

// The start comes 300 ms after the wait begins, the stop 300 ms after the second wait begins:
// each wait must have lasted that long. The clock of each is read before the event is set
// going (before the fork, before the stopper thread starts), so a test program that is not
// scheduled for a while in between cannot make the wait look shorter than it was. The waits
// (12 pauses of 5 s) run at scale 20, 3 s of real time, far longer than the 300 ms the events
// take even on a loaded machine.
TEST_F(Standins, WaitsSeeAStartAndAStop)
{
    RUN_IN_SANDBOX();
    dce_clock_set_scale(20);
    const std::string secd = Daemon("secd");
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = Spawn(secd, {secd}, 0, std::chrono::milliseconds(300));
    EXPECT_EQ(WaitDaemon(secd.c_str(), 1, 1), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "it waited for the start";

    t0 = std::chrono::steady_clock::now();
    std::thread stopper([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        // a daemon that does not end fails the wait below; it must not hang the test
        bool reaped = false;
        for (int i = 0; i < 3000 && !reaped; ++i) {
            reaped = waitpid(pid, nullptr, WNOHANG) == pid;
            if (!reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    });
    EXPECT_EQ(WaitDaemon(secd.c_str(), 0, 1), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "it waited for the stop";
    stopper.join();
    children_.clear();
    EXPECT_EQ(Reports(), "");
}

TEST_F(Standins, StopFallsBackToSigkill)
{
    RUN_IN_SANDBOX();
    const std::string dtsd = Daemon("dtsd");
    ASSERT_EQ(StartDaemon(dtsd.c_str(), nullptr, nullptr, 0), 0u);
    std::vector<int> pids = Pids(dtsd);
    ASSERT_EQ(pids.size(), 1u);
    // a stopped process leaves SIGTERM pending: only SIGKILL ends it
    ASSERT_EQ(kill(pids[0], SIGSTOP), 0);
    ClearReports();
    EXPECT_EQ(StopDaemon(dtsd.c_str()), 0u);
    EXPECT_FALSE(Alive(pids[0]));
    EXPECT_TRUE(Reported(1427, dtsd.c_str()));
    EXPECT_FALSE(Reported(1421, dtsd.c_str()));
}

// Anyone may start a process under a daemon's name: root stops only its own, and for
// a full path only processes that run that very program.
TEST_F(Standins, RootStopsOnlyProcessesThatFitTheDaemon)
{
    RUN_IN_SANDBOX();
    const std::string secd = Daemon("secd");
    ASSERT_EQ(StartDaemon(secd.c_str(), nullptr, nullptr, 0), 0u);
    pid_t real = Pids(secd).at(0);
    // a daemon that is a script counts as run by its interpreter
    const std::string script = installation_ + "/tmp/scriptd";
    {
        std::ofstream(script) << "#!/bin/sh\nsleep 300\n";
    }
    chmod(script.c_str(), 0755);
    pid_t interpreted = Spawn("/bin/sh", {"sh", script});
    for (int i = 0; i < 100 && Pids(script).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(StopDaemon(script.c_str()), 0u);
    waitpid(interpreted, nullptr, 0);

    pid_t disguised = Spawn("/bin/sleep", {secd, "300"});        // root's, another program
    pid_t foreign = Spawn("/bin/sleep", {"secd", "300"}, 65534); // nobody's
    for (int i = 0; i < 100 && Pids("secd").size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Pids("secd").size(), 3u);

    // both stops below must wait out their two waits (26 listings each, the cost of this test
    // on a loaded machine); the pauses between the listings add nothing to what they show
    dce_clock_set_scale(1000);
    EXPECT_EQ(StopDaemon(secd.c_str()), 1421u) << "the disguised process is still listed";
    EXPECT_FALSE(Alive(real));
    EXPECT_TRUE(Alive(disguised));
    EXPECT_TRUE(Alive(foreign));
    EXPECT_NE(Reports().find("Process " + std::to_string(disguised) + " is listed as " + secd), std::string::npos);

    EXPECT_EQ(StopDaemon("secd"), 1421u) << "nobody's process is still listed";
    waitpid(disguised, nullptr, 0);
    EXPECT_TRUE(Alive(foreign));
    EXPECT_NE(Reports().find("Process " + std::to_string(foreign) + " is listed as secd"), std::string::npos);
}

// kill(-1) as root would signal every process, kill(0) the caller's own group.
TEST_F(Standins, KillRefusesInitGroupsAndEveryone)
{
    RUN_IN_SANDBOX();
    pid_t bystander = Spawn("/bin/sleep", {"sleep", "300"});
    int refused = InChild([] {
        for (int pid : {-1, 0, 1, -2}) {
            errno = 0;
            if (PerformKill(pid, "x", 1, 1) != static_cast<unsigned>(-1) || errno != EINVAL)
                return 1;
            if (cfg_kill(pid, "x", 0, 0) != -1)
                return 2;
        }
        return 0;
    });
    EXPECT_EQ(refused, 0);
    EXPECT_TRUE(Alive(bystander));
    EXPECT_TRUE(Reported(113, "kill(-1, SIGKILL)", -1, EINVAL));
    EXPECT_EQ(PerformKill(bystander, "sleep", 0, 1), 0u);
    waitpid(bystander, nullptr, 0);
    children_.clear();
    EXPECT_EQ(PerformKill(bystander, "sleep", 0, 1), static_cast<unsigned>(-1));
    EXPECT_TRUE(Reported(113, ("kill(" + std::to_string(bystander) + ", SIGTERM)").c_str(), -1, ESRCH));
}

} // namespace
