// cellmibd against a real snmpd, snmptrapd and the net-snmp clients, in a sandbox with
// stand-in daemons: the ready trap, groups 1 to 4, state-change traps from the
// heartbeat (and its pause over SNMP), a serviceability event turned into a trap, and
// the orderly end on SIGTERM.
#include "cellmibd_site.h"
#include "snmp_lab.h"
#include "../../platform/cell/tests/fixture_store.h"

#include <sandbox/sandbox_test.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using snmplab::Lab;
using snmplab::LabOptions;
using snmplab::Process;

namespace {

using namespace cellmibd_site;

// The daemon has blocked SIGHUP (it waits for it on a thread of its own): before that,
// a hangup would end it.
bool hangup_blocked(pid_t pid)
{
    std::string status = snmplab::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("SigBlk:");
    return at != std::string::npos && (std::strtoull(status.c_str() + at + 7, nullptr, 16) & 1) != 0;
}

// The threads of the process that sleep in a mutex's lock: a futex wait without a time
// limit (FUTEX_WAIT_PRIVATE, as a contended pthread mutex waits). Timed waits, such as the
// heartbeat's interval, use another operation and carry a deadline.
std::set<std::string> threads_in_a_lock(pid_t pid)
{
    std::set<std::string> found;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream call(snmplab::read_file(task.path().string() + "/syscall"));
        std::string nr, uaddr, op, val, timeout;
        if (call >> nr >> uaddr >> op >> val >> timeout && nr == std::to_string(SYS_futex) && op == "0x80" &&
            timeout == "0x0")
            found.insert(task.path().filename().string());
    }
    return found;
}

// Waits until a thread of the process that was not in a lock before sleeps in one, and is
// still there a moment later (a lock taken in passing is left at once).
bool new_thread_parks(pid_t pid, const std::set<std::string> &before)
{
    return snmplab::wait_for(
        [&] {
            std::set<std::string> first = threads_in_a_lock(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const std::string &tid : threads_in_a_lock(pid))
                if (first.count(tid) != 0 && before.count(tid) == 0)
                    return true;
            return false;
        },
        30);
}

TEST(Cellmibd, TrapsGroupsHeartbeatEventsAndEnd)
{
    if (!sandbox::inside()) {
        // the agent runs the host's address program at its fixed path
        SANDBOX_RERUN_CURRENT_TEST_WITH(
            {"--host", "/usr/bin/printhostip=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/printhostip"});
        return;
    }
    LabOptions o;
    o.trap_receiver = true;
    Lab lab(o);
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab);
    ASSERT_TRUE(lab.start_master()) << lab.dir;

    std::string d = dcelocal();
    Process cdsd, emsd;
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, agent_env(), lab.dir + "/cdsd.out"));
    ASSERT_TRUE(emsd.start({d + "/bin/emsd"}, agent_env(), lab.dir + "/emsd.out"));

    ASSERT_TRUE(lab.agent.start({kBin + "cellmibd", "-d"}, agent_env(), lab.dir + "/agent.out"));
    ASSERT_TRUE(wait_trap(lab, "The DCE SNMP Subagent is ready to receive requests.")) << lab.dir;

    // groups 1 to 4 through the master
    std::string groups;
    for (const char *g : {"componentIDGroup", "softwareCompInfoGroup", "dceSubagentGroup", "dceHostInfoGroup"})
        groups += lab.client("snmpwalk", {"-Oqs"}, {std::string("DCE-MIB::") + g}).out;
    for (const char *want :
         {"aManufacturer.0 \"Vantor Corporation\"", "aVersion.0 \"3.2.0.4\"", "aInstallation.0 \"Dec 17 2026 06:00\"",
          "aMajorVersion.0 \"3\"", "aBuild.0 \"0.4\"", "aRevision.0 \"0\"",
          "aSubagtName.0 \"Vantor DCE SNMP Subagent\"", "aSubagtHeartbeatInterval.0 50", "aDCEHostName.0 \"box1\"",
          "aDCEHostCellName.0 \"lab.cell\""})
        EXPECT_NE(groups.find(want), std::string::npos) << want << "\n" << groups;

    // the heartbeat: one trap when cdsd stops, one when it runs again under a new pid
    std::string trace = d + "/var/sysmgmt/adm/cellmibd/cellmibd.trace";
    ASSERT_TRUE(snmplab::wait_for(
        [&] { return snmplab::read_file(trace).find("Set Initial DCE Server Status") != std::string::npos; }, 30));
    cdsd.stop();
    ASSERT_TRUE(wait_trap(lab, "The CDS Server status has changed to NOT RUNNING."));
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, agent_env(), lab.dir + "/cdsd.out"));
    ASSERT_TRUE(wait_trap(lab, "The CDS Server status has changed to AVAILABLE."));

    // paused over SNMP: emsd's end during the pause raises no trap after the resume
    auto set = [&](int v) {
        return lab.client("snmpset", {"-Ir"}, {"DCE-MIB::aSubagtHeartbeatInterval.0", "i", std::to_string(v)},
                          "private");
    };
    // the thread parks on the pause's gate at the end of its current wait: emsd stops only
    // once it sleeps there
    std::set<std::string> in_a_lock = threads_in_a_lock(lab.agent.pid());
    ASSERT_EQ(set(0).status, 0);
    ASSERT_TRUE(new_thread_parks(lab.agent.pid(), in_a_lock));
    emsd.stop();
    ASSERT_EQ(set(50).status, 0);
    ASSERT_TRUE(snmplab::wait_for(
        [&] { return snmplab::read_file(trace).find("Reinitialized DCE Server Status") != std::string::npos; }, 30));
    cdsd.stop();
    ASSERT_TRUE(wait_trap(lab, "The CDS Server status has changed to NOT RUNNING.", 2));

    // a stand-in daemon's serviceability message through the bin log
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, agent_env(), lab.dir + "/cdsd.out"));
    ASSERT_TRUE(wait_trap(lab, "The CDS Server status has changed to AVAILABLE.", 2));
    ASSERT_TRUE(snmplab::wait_for([&] { return hangup_blocked(cdsd.pid()); }, 30));
    kill(cdsd.pid(), SIGHUP);
    ASSERT_TRUE(wait_trap(lab, "received a hangup signal.\""));

    // SIGTERM: the last trap, then a clean end
    EXPECT_EQ(lab.agent.stop(30), 0);
    ASSERT_TRUE(wait_trap(lab, "The DCE SNMP Subagent is no longer receiving requests."));

    std::string traps = snmplab::read_file(lab.dir + "/traps.log");
    EXPECT_EQ(count(traps, "The CDS Server status has changed to NOT RUNNING."), 2u) << traps;
    EXPECT_EQ(count(traps, "The CDS Server status has changed to AVAILABLE."), 2u) << traps;
    EXPECT_EQ(count(traps, "EMS Server status"), 0u) << traps;
    std::string pid = std::to_string(cdsd.pid());
    EXPECT_NE(traps.find("aEventText.0 = STRING: \"(0x17A10001: "), std::string::npos) << traps;
    EXPECT_NE(traps.find("Server cdsd (process " + pid + ") received a hangup signal.\""), std::string::npos) << traps;
    EXPECT_NE(traps.find("aEventType.0 = STRING: \"DCE Service\""), std::string::npos) << traps;
    EXPECT_NE(traps.find("aEventSeverity.0 = STRING: \"NOTICE\""), std::string::npos) << traps;
    EXPECT_NE(traps.find("aHostName.0 = STRING: \"box1\""), std::string::npos) << traps;
    EXPECT_NE(traps.find("aProgram.0 = STRING: \"cdsd\""), std::string::npos) << traps;
    std::string out = snmplab::read_file(lab.dir + "/agent.out");
    EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
    EXPECT_NE(snmplab::read_file(trace).find("Startup complete..."), std::string::npos);
}

// The server groups from what dced's server configurations and the servers say.
TEST(Cellmibd, ServerGroupsShowWhatTheServersReport)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH(
            {"--host", "/usr/bin/printhostip=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/printhostip"});
        return;
    }
    LabOptions o;
    o.trap_receiver = true;
    Lab lab(o);
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab);
    std::string d = dcelocal();
    write(d + "/etc/cfg.dat", "dced:rpc 2\nemsd 2\nauditd 2\nsecd 2\npwd_strengthd:pwd1 2\n");
    ASSERT_EQ(fixture_store::create_from_text("srvrconf - emsd /opt/dcelocal/bin/emsd - 20 21\n"
                                              "srvrconf - auditd /opt/dcelocal/bin/auditd - 30 31\n"
                                              "srvrconf - pwd1 /opt/dcelocal/bin/pwd_strengthd "
                                              "/.:/subsys/dce/pwd_mgmt/pwd1 40 41\n"
                                              "srvrconf - pwsync /opt/dcelocal/bin/pwd_strengthd "
                                              "/.:/subsys/dce/pwd_mgmt/pwsync 0 0\n",
                                              d),
              0);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    Process dced, emsd, auditd, secd;
    ASSERT_TRUE(secd.start({d + "/bin/secd"}, agent_env(), lab.dir + "/secd.out"));
    ASSERT_TRUE(dced.start({d + "/bin/dced"}, agent_env(), lab.dir + "/dced.out"));
    ASSERT_TRUE(emsd.start({d + "/bin/emsd"}, agent_env(), lab.dir + "/emsd.out"));
    ASSERT_TRUE(auditd.start({d + "/bin/auditd"}, agent_env(), lab.dir + "/auditd.out"));
    ASSERT_TRUE(snmplab::wait_for(
        [&] {
            return snmplab::run({kBin + "rpcprobe", "ncacn_ip_tcp:127.0.0.1[135]"}).status == 0;
        },
        30));
    for (const char *iface : {"004958ae-0167-1ce9-b6f6-10005ab14004,1.0", "006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0"})
        ASSERT_TRUE(snmplab::wait_for([&] { return snmplab::run({kBin + "rpcprobe", iface}).status == 0; }, 30));

    ASSERT_TRUE(lab.agent.start({kBin + "cellmibd", "-d"}, agent_env(), lab.dir + "/agent.out"));
    ASSERT_TRUE(wait_trap(lab, "The DCE SNMP Subagent is ready to receive requests.")) << lab.dir;
    std::string groups;
    for (const char *g : {"dceSecSvrGroup", "dceSvrTable", "dceHostSvrGroup", "dceEmsSvrGroup", "dceGdaSvrGroup",
                          "dceAuditSvrGroup", "pwdStrengthSvrTable"})
        groups += lab.client("snmpwalk", {"-Oqs"}, {std::string("DCE-MIB::") + g}).out;
    for (const std::string &want :
         {std::string("aHostSvrState.0 \"Available\""), "aHostSvrPid.0 " + std::to_string(dced.pid()),
          std::string("aEmsSvrState.0 \"Available\""), std::string("aEmsSvrUid.0 20"), std::string("aEmsSvrGid.0 21"),
          std::string("aAuditSvrUid.0 30"), std::string("aAuditSvrGid.0 31"),
          std::string("aSecSvrState.0 \"Available\""), std::string("aSecSvrRoleString.0 \"Master\""),
          std::string("aSecSvrModeString.0 \"Service\""), std::string("aDCESvrName.4 \"Master Security Server\""),
          std::string("aGdaSvrState.0 \"Not configured\""), std::string("aGdaSvrPid.0 0"),
          std::string("aPWstrengthName.1 \"pwd1\""), std::string("aPWstrengthUid.1 40"),
          // cfg.dat names it "pwd_strengthd:pwd1", and the probe looks for lines that begin
          // with the server's own name
          std::string("aPWstrengthState.1 \"Not configured\"")})
        EXPECT_NE(groups.find(want), std::string::npos) << want << "\n" << groups;
    EXPECT_EQ(groups.find("pwsync"), std::string::npos) << groups;
    EXPECT_EQ(groups.find("aPWstrengthName.2"), std::string::npos) << groups;
    // the servers answered the statistics call: each counted at least that call
    for (const char *counter : {"aHostSvrInRpcCalls.0 0", "aEmsSvrInRpcCalls.0 0", "aAuditSvrInRpcCalls.0 0"})
        EXPECT_EQ(groups.find(counter), std::string::npos) << counter << "\n" << groups;
    std::string out = snmplab::read_file(lab.dir + "/agent.out");
    for (const char *failed : {"get_rpc_binding_Handle", "rpc_mgmt_ing_stats", "GetDcedRpcStats", "secsvrrgyinfo"})
        EXPECT_EQ(out.find(failed), std::string::npos) << out;
    // the namespace of this cell has no entry for the security server: reported, no stats
    EXPECT_NE(out.find("The DCE API, fetch_rpc_binding_Handle,8, failed with return code"), std::string::npos) << out;
}

// The host's address program answers nothing: the agent starts all the same.
TEST(Cellmibd, StartsWhenTheHostAddressIsEmpty)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/usr/bin/printhostip=/bin/true"});
        return;
    }
    LabOptions o;
    o.trap_receiver = true;
    Lab lab(o);
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    ASSERT_TRUE(lab.agent.start({kBin + "cellmibd", "-d"}, agent_env(), lab.dir + "/agent.out"));
    ASSERT_TRUE(wait_trap(lab, "The DCE SNMP Subagent is ready to receive requests."))
        << snmplab::read_file(lab.dir + "/agent.out");
    EXPECT_EQ(lab.agent.stop(30), 0);
    EXPECT_EQ(snmplab::read_file(lab.dir + "/agent.out").find("Unable to determine ipaddress."), std::string::npos);
}

// A process that runs argv0 ("cdsd 600") as the given user, until killed.
pid_t run_named_as(const char *argv0, uid_t uid)
{
    dcehost::RunOptions o;
    o.executable = "/bin/sleep";
    o.uid = uid;
    o.gid = uid;
    o.wait = false;
    dcehost::RunResult r;
    EXPECT_EQ(dcehost::run_program({argv0, "600"}, o, &r), 0) << argv0;
    return r.pid;
}

void end_process(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Only processes of root or of the user dced's configuration names for the server count
// as that server: another user's process named like a server does not. While dced is down
// the user it last named stays in force: its outage changes no other server's state.
TEST(Cellmibd, OnlyRootAndTheConfiguredUserRunAServerAlsoWhileDcedIsDown)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH(
            {"--host", "/usr/bin/printhostip=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/printhostip"});
        return;
    }
    LabOptions o;
    o.trap_receiver = true;
    Lab lab(o);
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab, "dced:rpc 2\ncdsd 2\ngdad 2\n");
    std::string d = dcelocal();
    ASSERT_EQ(fixture_store::create_from_text("srvrconf - gdad /opt/dcelocal/bin/gdad - 30 31\n", d), 0);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    Process dced;
    ASSERT_TRUE(dced.start({d + "/bin/dced"}, agent_env(), lab.dir + "/dced.out"));
    ASSERT_TRUE(snmplab::wait_for(
        [&] {
            return snmplab::run({kBin + "rpcprobe", "ncacn_ip_tcp:127.0.0.1[135]"}).status == 0;
        },
        30));
    pid_t gdad = run_named_as("gdad", 30); // the user gdad is configured to run as
    // listed after it, so that they would win were they counted
    pid_t eve_cdsd = run_named_as("cdsd", 65534);
    pid_t eve_gdad = run_named_as("gdad", 65534);

    ASSERT_TRUE(lab.agent.start({kBin + "cellmibd", "-d"}, agent_env(), lab.dir + "/agent.out"));
    ASSERT_TRUE(wait_trap(lab, "The DCE SNMP Subagent is ready to receive requests.")) << lab.dir;
    std::string groups;
    for (const char *g : {"dceSvrTable", "dceCdsSvrGroup", "dceGdaSvrGroup"})
        groups += lab.client("snmpwalk", {"-Oqs"}, {std::string("DCE-MIB::") + g}).out;
    for (const std::string &want :
         {std::string("aDCESvrName.2 \"CDS Server\""), std::string("aDCESvrState.2 \"Not running\""),
          std::string("aDCESvrName.3 \"GDA Server\""), std::string("aDCESvrState.3 \"Available\""),
          std::string("aCdsSvrState.0 \"Not running\""), std::string("aCdsSvrPid.0 0"),
          std::string("aGdaSvrState.0 \"Available\""), "aGdaSvrPid.0 " + std::to_string(gdad)})
        EXPECT_NE(groups.find(want), std::string::npos) << want << "\n" << groups;

    // dced ends once the heartbeat has its starting states; a root cdsd started after that
    // is seen by a poll made while dced is down, which must leave gdad as it was
    std::string trace = d + "/var/sysmgmt/adm/cellmibd/cellmibd.trace";
    ASSERT_TRUE(snmplab::wait_for(
        [&] { return snmplab::read_file(trace).find("Set Initial DCE Server Status") != std::string::npos; }, 30));
    dced.stop();
    ASSERT_TRUE(snmplab::wait_for(
        [&] {
            return snmplab::run({kBin + "rpcprobe", "ncacn_ip_tcp:127.0.0.1[135]"}).status != 0;
        },
        30));
    pid_t root_cdsd = run_named_as("cdsd", 0);
    ASSERT_TRUE(wait_trap(lab, "The CDS Server status has changed to AVAILABLE.")) << lab.dir;
    std::string gda = lab.client("snmpwalk", {"-Oqs"}, {"DCE-MIB::dceGdaSvrGroup"}).out;
    EXPECT_NE(gda.find("aGdaSvrState.0 \"Available\""), std::string::npos) << gda;
    EXPECT_NE(gda.find("aGdaSvrPid.0 " + std::to_string(gdad)), std::string::npos) << gda;
    std::string cds = lab.client("snmpwalk", {"-Oqs"}, {"DCE-MIB::dceCdsSvrGroup"}).out;
    EXPECT_NE(cds.find("aCdsSvrPid.0 " + std::to_string(root_cdsd)), std::string::npos) << cds;

    EXPECT_EQ(lab.agent.stop(30), 0);
    std::string traps = snmplab::read_file(lab.dir + "/traps.log");
    EXPECT_EQ(count(traps, "GDA Server status"), 0u) << traps;
    for (pid_t p : {eve_cdsd, eve_gdad, gdad, root_cdsd})
        end_process(p);
}

TEST(Cellmibd, RefusesToStartWithoutRoot)
{
    // in a sandbox, where the user may enter the build tree it starts cellmibd from
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    char dir[] = "/tmp/cellmibd-user.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    chmod(dir, 0755); // the user may read the installation, as on a host
    std::vector<std::string> env{"DCELOCAL=" + std::string(dir)};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DCELOCAL=", 9) != 0)
            env.emplace_back(*e);
    sandbox::Output o = sandbox::run_capturing({kBin + "cellmibd", "-d"}, {.env = env, .user = "nobody"});
    const std::string &out = o.out;
    rmdir(dir);
    EXPECT_EQ(o.status, 1) << out;
    EXPECT_NE(out.find("The DCE SNMP Subagent must be started by root."), std::string::npos) << out;
}

} // namespace
