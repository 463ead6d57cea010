// What the host tells of itself: installed programs, RPC protocols, old host-file
// scanners; and, in a sandbox, dced brought up by SystemUp and the port 135 checks.
#include "cellconf/comp_state.h"
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/listening.h"
#include "cellconf/system_info.h"
#include "sandbox_cell_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class SystemInfo : public CellTest {
  protected:
    // Each call allocates a new block and overwrites host_, and TearDown frees only the last one.
    // A test that calls it again must free the earlier block first, as the protocol loop does.
    dce_host_data *Host()
    {
        host_ = AllocHostMem();
        std::snprintf(host_->dce_path, sizeof host_->dce_path, "%s", home_.c_str());
        return host_;
    }
    // host_ is still null in tests that never call Host(), so FreeHostMem has to accept null here.
    void TearDown() override
    {
        FreeHostMem(host_);
        CellTest::TearDown();
    }
    dce_host_data *host_ = nullptr;
};

TEST_F(SystemInfo, InstalledProgramsAddTheirBits)
{
    mkdir(Home("bin").c_str(), 0755);
    // Empty files are enough: the lookup goes by the presence of the program, not by its content.
    for (const char *p : {"bin/dced", "bin/secd", "bin/cellmibd"})
        WriteHome(p, "");
    uint32_t mask = COMP_BIT_EMS; // bits are only added
    EXPECT_EQ(Get_Installed_Info(Host(), &mask), 0u);
    // Three files add five component constants to the one already in the mask, so a single program
    // can stand for more than one component.
    EXPECT_EQ(mask, uint32_t(COMP_BIT_EMS | COMP_BIT_SEC_CL | COMP_BIT_RPC | COMP_BIT_SEC_SVR | COMP_BIT_SEC_REP |
                             COMP_BIT_SNMP));
    // an empty DCELOCAL is unset, never the root directory
    std::string home = home_;
    setenv("DCELOCAL", "", 1);
    GetInitialInfo(nullptr, host_);
    EXPECT_STREQ(host_->dce_path, "/opt/dcelocal");
    // The environment outlives this check, so the fixture's path is put back after the empty value
    // was tried.
    setenv("DCELOCAL", home.c_str(), 1);
    host_->dce_path[0] = '\0';
    mask = 0;
    EXPECT_EQ(Get_Installed_Info(host_, &mask), 0u);
    EXPECT_EQ(mask, 0u) << "no installation path: nothing to look at";
}

TEST_F(SystemInfo, ProtocolsFromTheFileOrTheEnvironment)
{
    // Message 240 goes with an answer from the file, 241 with one from the environment or the
    // sockets layer. In the second row the file wins: the environment offers UDP, yet the result
    // is TCP alone, and the unknown word is skipped. Names match in either case, separated by a
    // colon or a space.
    struct Row {
        const char *file; // null: no protseqs.rpc
        const char *env;  // null: unset
        unsigned protocols;
        int message;
    } rows[] = {
        {"NCACN_IP_TCP:ncadg_ip_udp\n", nullptr, PROTOCOL_TCP | PROTOCOL_UDP, 240},
        {"ncacn_ip_tcp bogus\n", "ncadg_ip_udp", PROTOCOL_TCP, 240},
        {nullptr, "ncadg_ip_udp", PROTOCOL_UDP, 241},
        {nullptr, nullptr, PROTOCOL_TCP | PROTOCOL_UDP, 241}, // what the sockets layer offers
    };
    for (const Row &r : rows) {
        // Removes the file left by the row before, so that a row with a null file really has none.
        // A failure because there is no file does not matter.
        unlink(Home("etc/protseqs.rpc").c_str());
        if (r.file)
            WriteHome("etc/protseqs.rpc", r.file);
        if (r.env)
            setenv("RPC_SUPPORTED_PROTSEQS", r.env, 1);
        else
            unsetenv("RPC_SUPPORTED_PROTSEQS");
        ClearReports();
        EXPECT_EQ(GetProtocolInfo(nullptr, Host()), 0u) << (r.file ? r.file : "-");
        EXPECT_EQ(host_->protocols, r.protocols) << (r.file ? r.file : "-");
        EXPECT_TRUE(Reported(r.message));
        // Host() allocates for each row. Clearing the pointer after the free keeps TearDown from
        // freeing the same block again.
        FreeHostMem(host_);
        host_ = nullptr;
    }
    // The loop checks one message number per row; this extra run checks that the skipped word is
    // named in message 197.
    WriteHome("etc/protseqs.rpc", "ncacn_ip_tcp bogus\n");
    ClearReports();
    GetProtocolInfo(nullptr, Host());
    EXPECT_TRUE(Reported(197, "bogus"));
}

TEST_F(SystemInfo, OldHostFileScanners)
{
    // The REM line also contains the program but is passed over. From the PATH line only the
    // matching element is returned, cut at the semicolon before it and the blank after it.
    Write("config.sys", "REM C:\\dce\\bin\\dced\nPATH=A:\\x;C:\\opt\\dce\\bin\\dced /b\n");
    char *line = GetLine(Path("config.sys").c_str(), "dced");
    EXPECT_STREQ(line, "C:\\opt\\dce\\bin\\dced");
    delete[] line;
    line = GetLine(Path("none").c_str(), "dced");
    EXPECT_STREQ(line, "");
    // Even for a missing file the result is an allocated empty string, which the caller frees with
    // delete[].
    delete[] line;
    Write("net.cmd", "rem ifconfig lan1 10.9.9.9\n  ifconfig lan0 192.0.2.7 up\nifconfig lan40 10.1.1.1\n");
    EXPECT_EQ(Continue_TCP_Compare(Path("net.cmd").c_str(), "192.0.2.7"), 1);
    EXPECT_EQ(Continue_TCP_Compare(Path("net.cmd").c_str(), "10.9.9.9"), 0) << "a remark";
    EXPECT_EQ(Continue_TCP_Compare(Path("net.cmd").c_str(), "10.1.1.1"), 0) << "interface beyond 31";
    EXPECT_EQ(Compare_TCPIP_ID("x"), 1);
}

TEST_F(SystemInfo, SystemUpStartsDcedAndPort135TellsItsState)
{
    RUN_IN_SANDBOX();
    dce_cell_data *cell = AllocCellStruct();
    dce_host_data *h = cell->hosts;
    std::snprintf(h->dce_path, sizeof h->dce_path, "%s", home_.c_str());
    reset_DCED_wont_start();

    h->components->rpc.state = COMP_PARTIALLY_CONFIGURED;
    ClearReports();
    EXPECT_EQ(SystemUp(cell), 0);
    EXPECT_FALSE(Reported(192)) << "not configured: not probed";

    h->components->rpc.state = COMP_CONFIGURED;
    // Packs three answers into one number: 100 means that both SystemUp calls returned 0 and
    // DCED_start_failed() returned 1.
    EXPECT_EQ(AsOrdinaryUser([&] { return SystemUp(cell) * 10 + SystemUp(cell) + DCED_start_failed() * 100; }), 100);
    EXPECT_TRUE(Reported(192));
    // Clears the failure recorded by the ordinary user's attempts before the start that is meant
    // to succeed.
    reset_DCED_wont_start();

    EXPECT_EQ(CheckPort135(), 0);
    WriteHome("etc/cfgarg.dat", "dced: \n");
    dce_clock_set_scale(50);
    ClearReports();
    EXPECT_EQ(SystemUp(cell), 1);
    int *pids = nullptr, count = 0;
    ASSERT_EQ(PidsAndCount(Home("bin/dced").c_str(), 1, &pids, &count), 0u);
    ASSERT_EQ(count, 1);
    // The kernel separates the arguments in cmdline with NUL bytes and ends the last with one. The
    // expected tail is therefore built with an explicit length of 4, since a plain C string would
    // stop at its first byte.
    std::ifstream in("/proc/" + std::to_string(pids[0]) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(cmdline, Home("bin/dced") + std::string("\0-b\0", 4)) << "an empty argument line starts it with -b";
    delete[] pids;
    EXPECT_TRUE(Answers("e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0"));

    ClearReports();
    EXPECT_EQ(CheckPort135(), 1);
    EXPECT_EQ(Reports(), "") << "in use is no error";
    // With a first argument of 0 and the port held by dced, the wait ends in 673, after message
    // 679.
    EXPECT_EQ(WaitPort135(0, 5), 673u);
    EXPECT_TRUE(Reported(679, "0"));
    EXPECT_TRUE(Reported(673, "0"));

    // freed while waiting: the wait ends with message 680
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StopDaemon(Home("bin/dced").c_str());
    });
    // Runs within the stopper's 300 ms pause, so the messages of the wait are not cleared away.
    ClearReports();
    EXPECT_EQ(WaitPort135(5, 5), 0u);
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    stopper.join();
    EXPECT_TRUE(Reported(680));
    FreeCellStruct(cell);
}

} // namespace
