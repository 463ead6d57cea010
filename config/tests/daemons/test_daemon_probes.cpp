// The process probes against a fixed listing: a `ps` on the PATH prints a fixture,
// the real cut and grep filter it, and the probes read what comes out. The last test
// runs the host's own ps.
#include "cellconf/daemon_probes.h"
#include "cellconf/process_runner.h"
#include "cellconf/system_commands.h"
#include "foundation_fixture.h"

#include <dce/dce_clock.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

class DaemonProbes : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        mkdir(Path("fakebin").c_str(), 0755);
        // every run of ps is counted, then prints the fixture whatever it was asked
        Write("fakebin/ps", "#!/bin/sh\necho run >> \"$FAKE_PS_COUNT\"\ncat \"$FAKE_PS_LISTING\"\n", 0755);
        saved_path_ = std::getenv("PATH");
        setenv("PATH", (Path("fakebin") + ":" + saved_path_).c_str(), 1);
        setenv("FAKE_PS_COUNT", Path("ps.count").c_str(), 1);
        setenv("FAKE_PS_LISTING", Path("ps.listing").c_str(), 1);
        PidsAndCountFirstTime = 1;
        PidsAndCountProcessFailure = 0;
        Listing(kHost);
    }

    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        PidsAndCountFirstTime = 1;
        PidsAndCountProcessFailure = 0;
        dce_clock_set_scale(1);
        FoundationTest::TearDown();
    }

    void Listing(const std::string &text) { Write("ps.listing", text); }

    int PsRuns()
    {
        std::ifstream in(Path("ps.count"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }

    std::vector<int> Pids(const char *name, int full)
    {
        int *pids = nullptr;
        int count = -1;
        EXPECT_EQ(PidsAndCount(name, full, &pids, &count), 0u) << name;
        std::vector<int> out;
        for (int i = 0; pids && pids[i]; ++i)
            out.push_back(pids[i]);
        EXPECT_EQ(static_cast<size_t>(count), out.size()) << name;
        delete[] pids;
        return out;
    }

    int State(const char *name)
    {
        int state = -1;
        EXPECT_EQ(CheckDaemon(name, &state), 0) << name;
        return state;
    }

    // procps's layout: a header, right-aligned ids, full argument texts
    static constexpr const char *kHost = "    PID COMMAND\n"
                                         "      1 /sbin/init splash\n"
                                         "      2 [kthreadd]\n"
                                         "    310 sh /opt/dcelocal/bin/dced -b\n"
                                         "    311 /usr/local/bin/secd\n"
                                         "    312 /opt/dcelocal/bin/cdsclerk -w FOREGROUND\n"
                                         "    313 /usr/bin/dced\n"
                                         "    314 dced\n"
                                         "    315 /opt/dcelocal/bin/dcedx\n"
                                         "    316 ksh /opt/dcelocal/bin/cdsadv\n"
                                         "    317 /usr/bin/vi /opt/dcelocal/bin/dtsd\n";

    std::string saved_path_;
};

TEST_F(DaemonProbes, MatchesTheCommandWordAfterAnyShellWord)
{
    struct Case {
        const char *name;
        int full;
        std::vector<int> pids;
    } cases[] = {
        {"dced", 0, {310, 313, 314}},         // shell word, other directory, bare
        {"/opt/dcelocal/bin/dced", 1, {310}}, // the full text only
        {"/opt/dcelocal/bin/dced", 0, {}},    // last components never equal a path
        {"cdsadv", 0, {316}},
        {"dtsd", 0, {}},    // an argument, not the command
        {"dce", 0, {}},     // a prefix is another program
        {"d.ed", 0, {}},    // the name is no pattern
        {"COMMAND", 0, {}}, // the header has no process id
        {"-v", 0, {}},      // nor is it an option of grep
        {"", 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pids(c.name, c.full), c.pids) << c.name << " full=" << c.full;

    int count = -1;
    EXPECT_EQ(PidsAndCount("dced", 0, nullptr, &count), 0u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(PidsAndCount("dced'; touch pwned; '", 0, nullptr, &count), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access(Path("pwned").c_str(), F_OK), 0);
}

TEST_F(DaemonProbes, LongLinesAreCutAndTheirRestIsNoLine)
{
    // cut keeps 100 columns; the probe reads lines in pieces of 99 characters
    std::string pad(100, 'x');
    Listing("    PID COMMAND\n"
            "    400 /usr/bin/tool " +
            pad + " 401 dced\n" + "    402 /usr/bin/tool " + std::string(70, 'y') + " /opt/dcelocal/bin/secd\n" +
            "    403 /opt/dcelocal/bin/" + std::string(80, 'z') + "/gdad\n");
    EXPECT_EQ(Pids("dced", 0), std::vector<int>{});
    EXPECT_EQ(Pids("secd", 0), std::vector<int>{});
    EXPECT_EQ(Pids("gdad", 0), std::vector<int>{});
    EXPECT_EQ(Pids("tool", 0), (std::vector<int>{400, 402}));
}

TEST_F(DaemonProbes, ProbeStatesAndWaits)
{
    EXPECT_EQ(State("cdsclerk"), DAEMON_RUNNING);
    EXPECT_EQ(State("/opt/dcelocal/bin/secd"), DAEMON_UNCONFIRMED); // only /usr/local/bin/secd
    EXPECT_EQ(State("/opt/dcelocal/bin/gdad"), DAEMON_ABSENT);
    EXPECT_EQ(State("/opt/dcelocal/bin/dced"), DAEMON_RUNNING);
    int untouched = 7;
    EXPECT_EQ(CheckDaemon("", &untouched), 0);
    EXPECT_EQ(untouched, 7);

    // an unconfirmed daemon ends a stop wait at once (the clock is unscaled: a pause would be
    // 5 s): one probe, a listing by full path and one by bare name, and no second probe
    ClearReports();
    unlink(Path("ps.count").c_str());
    EXPECT_EQ(WaitDaemon("/opt/dcelocal/bin/secd", 0, 1), 1421u);
    EXPECT_EQ(PsRuns(), 2) << "one probe, no pause";
    EXPECT_TRUE(Reported(1421, "/opt/dcelocal/bin/secd"));
    EXPECT_EQ(WaitDaemon("cdsclerk", 1, 1), 0u);
    EXPECT_EQ(WaitDaemon("gdad", 0, 1), 0u);

    // a start that never comes: 12 pauses of 5 s on the suite clock, 13 probes
    dce_clock_set_scale(500);
    ClearReports();
    unlink(Path("ps.count").c_str());
    EXPECT_EQ(WaitDaemon("gdad", 1, 0), 1422u);
    EXPECT_EQ(Reports(), "") << "quiet unless asked";
    EXPECT_EQ(PsRuns(), 13);
    EXPECT_EQ(WaitDaemon("cdsclerk", 0, 1), 1421u);
    EXPECT_TRUE(Reported(1421, "cdsclerk"));
    EXPECT_EQ(WaitDaemon("", 1, 1), 0u);
}

TEST_F(DaemonProbes, RunningMapInItsFixedOrder)
{
    unsigned map = 0xdead;
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 1, 0), 1) << "cdsclerk is probed before dced";
    EXPECT_EQ(map, unsigned(DAEMON_CDSCLERK));

    ClearReports();
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 0, 1), 0) << "the DFS hook's answer";
    // a bare name counts wherever the program lives (/usr/local/bin/secd)
    EXPECT_EQ(map, unsigned(DAEMON_CDSCLERK | DAEMON_DCED | DAEMON_SECD | DAEMON_CDSADV));
    std::string shown = Reports();
    size_t clerk = shown.find(Msg(1420, "cdsclerk")), dced = shown.find(Msg(1420, "dced")),
           secd = shown.find(Msg(1420, "secd")), adv = shown.find(Msg(1420, "cdsadv"));
    ASSERT_NE(adv, std::string::npos) << shown;
    EXPECT_LT(clerk, dced);
    EXPECT_LT(dced, secd);
    EXPECT_LT(secd, adv) << "secd and cellmibd are probed before cdsadv";

    // the DFS bit asks the hook only
    unlink(Path("ps.count").c_str());
    map = 0xdead;
    EXPECT_EQ(running_map(DAEMONS_DFS, &map, 1, 1), 0);
    EXPECT_EQ(map, 0u);
    EXPECT_EQ(PsRuns(), 0);

    int any = -1;
    EXPECT_EQ(running(DAEMON_DCED | DAEMON_SECD, &any), 1u);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(running(DAEMON_GDAD | DAEMON_EMSD, &any), 0u);
    EXPECT_EQ(any, 0);
    EXPECT_EQ(AnyDaemonRunning(&any, 1, 0), 1u);
    EXPECT_EQ(any, 1);
}

TEST_F(DaemonProbes, ListingFailures)
{
    unsigned map = 0xdead;
    EXPECT_EQ(CheckForSystemFunctions(), 0u);
    // the work file's directory is gone: the listing cannot run
    setenv("DCELOCAL", Path("missing").c_str(), 1);
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 0, 0), 92);
    EXPECT_EQ(map, 0u);
    EXPECT_TRUE(Reported(92, "ps"));
    setenv("DCELOCAL", dir_.c_str(), 1);

    // without ps the check fails once and for all
    setenv("PATH", Path("nowhere").c_str(), 1);
    PidsAndCountFirstTime = 1;
    int state = -1;
    EXPECT_EQ(CheckDaemon("dced", &state), 103);
    EXPECT_EQ(state, DAEMON_ABSENT);
    setenv("PATH", (Path("fakebin") + ":" + saved_path_).c_str(), 1);
    EXPECT_EQ(running_map(DAEMONS_ALL, &map, 0, 0), 103);
    dce_clock_set_scale(1000);
    EXPECT_EQ(WaitDaemon("dced", 0, 0), 1421u) << "a failed probe is no proof that it stopped";
}

TEST_F(DaemonProbes, UnconfirmedDaemonsAreListed)
{
    std::string bin = dir_ + "/bin/";
    Listing("    PID COMMAND\n"
            "    500 " +
            bin + "dced\n" +
            "    501 /usr/bin/dced\n"
            "    502 sh secd -x\n"
            "    503 " +
            bin + "sub/cdsd\n" +
            "    504 /usr/sbin/sshd\n"
            "    505 sh " +
            bin + "nsid\n");
    ClearReports();
    EXPECT_EQ(CheckExtraDaemons(DAEMON_DCED), 0u);
    std::string all = Reports();
    EXPECT_NE(all.find(Msg(1425, "DCE")), std::string::npos) << all;
    EXPECT_NE(all.find("because the process names are not fully-qualified to " + dir_ + "/bin."), std::string::npos)
        << all;
    EXPECT_NE(all.find("501\t/usr/bin/dced"), std::string::npos) << all;
    EXPECT_NE(all.find("502\tsecd"), std::string::npos) << all;
    EXPECT_NE(all.find("503\t" + bin + "sub/cdsd"), std::string::npos) << all;
    EXPECT_EQ(all.find("500\t"), std::string::npos) << "runs from the installation";
    EXPECT_EQ(all.find("504\t"), std::string::npos);
    EXPECT_EQ(all.find("505\t"), std::string::npos);

    // nothing unconfirmed: no heading; no DCE daemon in the mask: no listing at all
    Listing("    PID COMMAND\n    500 " + bin + "dced\n");
    ClearReports();
    EXPECT_EQ(CheckExtraDaemonsWorker(DceExes, "DCE"), 0);
    EXPECT_EQ(Reports(), "");
    unlink(Path("ps.count").c_str());
    EXPECT_EQ(CheckExtraDaemons(DAEMON_DFS), 0u);
    EXPECT_EQ(PsRuns(), 0);
}

TEST_F(DaemonProbes, SmallHelpers)
{
    EXPECT_STREQ(stripCommand("/a/b/dced"), "dced");
    EXPECT_STREQ(stripCommand("dced"), "dced");
    EXPECT_STREQ(stripCommand("/a/b/"), "");
    EXPECT_EQ(stripCommand(nullptr), nullptr);
    for (const char *shell : {"sh", "/bin/sh", "/usr/bin/ksh", "es", "zsh"})
        EXPECT_EQ(isShell(shell), 1) << shell;
    for (const char *other : {"bash", "dced", "", "/bin/shx"})
        EXPECT_EQ(isShell(other), 0) << other;
    EXPECT_EQ(isShell(nullptr), 0);
    int running = -1;
    EXPECT_EQ(GetJobStatus("", nullptr, nullptr, &running), 1u);
    EXPECT_EQ(running, 0);
}

// procps prints what the probes parse: this very test program is found by its full
// path and by its name, with its own id.
TEST_F(DaemonProbes, HostPsListsThisProgram)
{
    setenv("PATH", saved_path_.c_str(), 1);
    std::ifstream cmdline("/proc/self/cmdline");
    std::string self;
    std::getline(cmdline, self, '\0');
    if (self.size() > 90 || self.find(' ') != std::string::npos)
        GTEST_SKIP() << "program path too long for the listing width: " << self;
    std::vector<int> by_name = Pids(stripCommand(self.c_str()), 0);
    EXPECT_NE(std::find(by_name.begin(), by_name.end(), getpid()), by_name.end());
    if (self[0] == '/') {
        std::vector<int> by_path = Pids(self.c_str(), 1);
        EXPECT_NE(std::find(by_path.begin(), by_path.end(), getpid()), by_path.end());
        EXPECT_EQ(State(self.c_str()), DAEMON_RUNNING);
    }
}

} // namespace
