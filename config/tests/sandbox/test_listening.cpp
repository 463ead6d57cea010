// The listening map against real stand-in daemons in a sandbox: daemons that answer,
// one that hangs (its probe ends by its time-out and the walk goes on), a decoy outside
// the installation, dced told by its secval service, and password-strength servers.
#include "cellconf/comp_state.h"
#include "cellconf/config_data.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/host_queries.h"
#include "cellconf/listening.h"
#include "cellconf/system_info.h"
#include "sandbox_cell_fixture.h"

#include <sys/stat.h>

namespace {

const char kDced[] = "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0";
const char kSecd[] = "4c878280-5000-0000-0d00-028714000000,1.0";
const char kGdad[] = "257df1c9-c6d3-11ca-8554-08002b1c8f1f,1.0";
const char kAuditd[] = "006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0";
const char kStrength[] = "bababf24-dd2d-11cc-8dfb-080009353559,1.0";

class Listening : public CellTest {
  protected:
    // This host's record as the gathering fills it.
    dce_cell_data *LocalCell()
    {
        dce_cell_data *cell = AllocCellStruct();
        cell->hosts->config_type = 1;
        GetInitialInfo(cell, cell->hosts);
        ShowCell(cell);
        GetHostName(cell->hosts);
        get_comp_state(cell->hosts);
        return cell;
    }

    // A stand-in daemon under `name` in a directory outside the installation.
    std::string Decoy(const std::string &dir, const std::string &name)
    {
        mkdir(Path(dir).c_str(), 0755);
        std::string link = Path(dir + "/" + name);
        symlink((std::string(DCEHOST_BINARY_DIR) + "/bin/dcestandin").c_str(), link.c_str());
        return link;
    }

    void Stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    }

    struct Maps {
        unsigned running = 0, deaf = 0, unconfirmed = 0, strn_running = 0, strn_deaf = 0, strn_unconfirmed = 0;
    };

    Maps Map(dce_cell_data *cell, unsigned mask, char ***list = nullptr)
    {
        Maps m;
        EXPECT_EQ(listening_map(mask, cell, list, &m.running, &m.deaf, &m.unconfirmed, &m.strn_running, &m.strn_deaf,
                                &m.strn_unconfirmed),
                  0);
        return m;
    }
};

TEST_F(Listening, AnsweringHungAndDecoyDaemons)
{
    RUN_IN_SANDBOX();
    MakeCell("nsdir /.:/hosts\nnsdir /.:/hosts/alpha\n");
    // auditd is asked through its namespace entry, which names its interface
    Export("/.:/hosts/alpha/audit-server", kAuditd, "ncacn_ip_tcp:127.0.0.1");
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\nsecd 2\ncdsd 2\ngdad 2\nauditd 2\n");
    WriteHome("etc/gda_id", "12345678-9abc-def0-1234-56789abcdef0\n");
    pid_t dced = Spawn(Home("bin/dced"));
    pid_t secd = Spawn(Home("bin/secd"));
    pid_t gdad = Spawn(Home("bin/gdad"));
    Spawn(Home("bin/auditd"));
    Spawn(Home("bin/emsd")); // runs, but is not configured: never probed
    for (const char *i : {kDced, kSecd, kGdad, kAuditd})
        ASSERT_TRUE(Answers(i)) << i;
    kill(gdad, SIGSTOP);
    dce_clock_set_scale(10); // the 20 s listening wait passes in two seconds

    dce_cell_data *cell = LocalCell();
    std::string handles = OpenHandles();
    ClearReports();
    Maps m = Map(cell, DAEMONS_ALL | DAEMON_RPC);
    EXPECT_EQ(m.running, unsigned(DAEMON_DCED | DAEMON_RPC | DAEMON_SECD | DAEMON_AUDITD));
    EXPECT_EQ(m.deaf, unsigned(DAEMON_GDAD)) << "running but hung";
    EXPECT_EQ(m.unconfirmed, 0u);
    // the hung probe ended by its time-out, and the walk went on to auditd
    std::string log = Reports();
    size_t timed_out = log.find(Msg(1424, "isListeningWorker gda"));
    ASSERT_NE(timed_out, std::string::npos) << log;
    EXPECT_NE(log.find(Msg(1423, "20", "isListeningWorker audit"), timed_out), std::string::npos);
    EXPECT_EQ(log.find("isListeningWorker cds_svr"), std::string::npos) << "cdsd runs not: not asked";
    kill(gdad, SIGCONT);

    // dced and secd replaced by processes outside the installation: secd is unconfirmed,
    // dced counts by its secval service, dced as RPC daemon is unconfirmed
    Stop(secd);
    Stop(dced);
    Spawn(Decoy("decoy", "secd"));
    Spawn(Decoy("decoy", "dced"));
    ASSERT_TRUE(Answers(kDced));
    m = Map(cell, DAEMON_DCED | DAEMON_RPC | DAEMON_SECD);
    EXPECT_EQ(m.running, unsigned(DAEMON_DCED));
    EXPECT_EQ(m.unconfirmed, unsigned(DAEMON_SECD | DAEMON_RPC));
    EXPECT_EQ(m.deaf, 0u);

    // a component that is not configured is not probed, even when its daemon runs
    WriteHome("etc/cfg.dat", "auditd 2\n");
    get_comp_state(cell->hosts);
    m = Map(cell, DAEMONS_ALL | DAEMON_RPC);
    EXPECT_EQ(m.running, unsigned(DAEMON_AUDITD));
    EXPECT_EQ(HandlesSettleAt(handles), handles) << "the probes gave back what they opened";
    FreeCellStruct(cell);
}

TEST_F(Listening, OnlyTheRunningStrengthServerHasItsBit)
{
    RUN_IN_SANDBOX();
    MakeCell("nsdir /.:/subsys\nnsdir /.:/subsys/dce\nnsdir /.:/subsys/dce/pwd_mgmt\n");
    std::string cfg, args;
    ConfigData data;
    std::vector<std::string> programs;
    for (int i = 1; i <= 3; ++i) {
        std::string name = "acct" + std::to_string(i);
        programs.push_back(Decoy("s" + std::to_string(i), "pwd_strengthd"));
        cfg += "pwd_strengthd:" + name + " 2\n";
        args += name + ": \"" + programs.back() + "\"\n";
        std::snprintf(data.add_server()->name, 256, "%s", name.c_str());
        // the entry names the interface; the endpoint map has the server's endpoint
        Export("/.:/subsys/dce/pwd_mgmt/" + name, kStrength, "ncacn_ip_tcp:127.0.0.1");
    }
    ASSERT_EQ(data.write(), 0);
    WriteHome("etc/cfg.dat", cfg);
    WriteHome("etc/cfgarg.dat", args);
    dce_cell_data *cell = LocalCell();
    // the second server of the host's chain runs
    const char *second = cell->hosts->components->pw_strength_svr.next->name;
    Spawn(programs[second[4] - '1']);
    ASSERT_TRUE(Answers(kStrength));

    char **list = nullptr;
    Maps m = Map(cell, DAEMON_PWD_STRENGTHD, &list);
    EXPECT_EQ(m.strn_running, 0x2u);
    EXPECT_EQ(m.running, unsigned(DAEMON_PWD_STRENGTHD));
    EXPECT_EQ(m.strn_deaf, 0u);
    EXPECT_EQ(m.strn_unconfirmed, 0x5u) << "a pwd_strengthd runs, but not their program";
    // the list built for the caller: the array is the caller's, the names the record's
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "acct1");
    EXPECT_EQ(list[1], second);
    EXPECT_NE(list[2], nullptr);
    EXPECT_EQ(list[3], nullptr);
    delete[] list;
    FreeCellStruct(cell);
}

} // namespace
