// cellmibd's server groups walked through a real snmpd, in a sandbox beside the stand-in
// DCE daemons that answer from a fixture cell: every group from 6 to 21, counters that
// namespace use moves, a daemon that stops or restarts between two walks, the DTS
// daemon's three roles, a control interface that hangs, and the DTS groups without the
// agent's login.
#include "cellmibd_site.h"
#include "snmp_lab.h"
#include "../../platform/cell/tests/fixture_store.h"

#include <dce/dnscp.h>
#include <dce/rpcns.h>
#include <dce/sec_login.h>
#include <dce/time_control.h>
#include <sandbox/sandbox_test.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

using namespace cellmibd_site;
using snmplab::Lab;
using snmplab::LabOptions;
using snmplab::Process;

namespace {

using uc = unsigned_char_p_t;

#define IN_SANDBOX()                                                                                                   \
    if (!sandbox::inside()) {                                                                                          \
        SANDBOX_RERUN_CURRENT_TEST_WITH(                                                                               \
            {"--host", "/usr/bin/printhostip=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/printhostip"});      \
        return;                                                                                                        \
    }

const char kAllServers[] = "dced:rpc 2\ncdsd 2\ncdsadv 2\ncdsclerk 2\ndtsd 2\nemsd 2\ngdad 2\nsnmp 2\n";

// The fixture cell of the control queries (what cdsd, the clerk and dtsd show, and the
// agent's principal), with the servers' ids in dced's server configurations.
void make_cell(const Lab &lab)
{
    std::string fixture =
        snmplab::read_file(std::string(DCEHOST_SOURCE_DIR) + "/sysmgmt/snmp/queries/tests/control.cell") +
        "srvrconf - cdsd /opt/dcelocal/bin/cdsd - 50 51\n"
        "srvrconf - cdsadv /opt/dcelocal/bin/cdsadv - 52 53\n"
        "srvrconf - dtsd /opt/dcelocal/bin/dtsd - 60 61\n";
    ASSERT_EQ(fixture_store::create_from_text(fixture, dcelocal()), 0);
}

int cell(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {kBin + "dcecell"};
    argv.insert(argv.end(), args.begin(), args.end());
    return snmplab::run(argv).status;
}

// The agent's login for the authenticated DTS binding: a credential file named by
// KRB5CCNAME, as an administrator gives it one.
std::string agent_login()
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    if (!sec_login_setup_identity(uc("cellmib"), sec_login_no_flags, &lc, &st))
        return "";
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = uc("agentpw");
    if (!sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st))
        return "";
    sec_login_set_context(lc, &st); // names the credential file in KRB5CCNAME
    sec_login_release_context(&lc, &st);
    const char *cc = std::getenv("KRB5CCNAME");
    return cc ? cc : "";
}

std::vector<std::string> env_with_login(int time_scale)
{
    std::string cc = agent_login();
    EXPECT_FALSE(cc.empty());
    return agent_env(time_scale, {"KRB5CCNAME=" + cc, "TZ=UTC0"});
}

bool listening(const std::string &what) { return snmplab::run({kBin + "rpcprobe", what}).status == 0; }

bool all_listening(const std::vector<std::string> &what)
{
    for (const std::string &w : what)
        if (!snmplab::wait_for([&] { return listening(w); }, 30))
            return false;
    return true;
}

std::string walk(Lab &lab, const std::vector<std::string> &groups)
{
    std::string out;
    for (const std::string &g : groups)
        out += lab.client("snmpwalk", {"-Oqs", "-t", "12"}, {"DCE-MIB::" + g}).out;
    return out;
}

// Walks the group until its output holds every text (the records refresh on the agent's
// scaled clock).
bool walk_until(Lab &lab, const std::string &group, const std::vector<std::string> &want, std::string *last = nullptr)
{
    std::string out;
    bool ok = snmplab::wait_for(
        [&] {
            out = walk(lab, {group});
            for (const std::string &w : want)
                if (out.find(w) == std::string::npos)
                    return false;
            return true;
        },
        30);
    if (last)
        *last = out;
    return ok;
}

bool start_agent(Lab &lab, const std::vector<std::string> &env)
{
    return lab.agent.start({kBin + "cellmibd", "-d"}, env, lab.dir + "/agent.out") &&
           snmplab::wait_for([&] { return lab.agent_answers(); }, 30);
}

// the agent's output holds no report of the sanitizer builds
void expect_clean_agent(const Lab &lab)
{
    std::string out = snmplab::read_file(lab.dir + "/agent.out");
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

void expect_all(const std::string &out, const std::vector<std::string> &want)
{
    for (const std::string &w : want)
        EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
}

TEST(ServerWalks, GroupsSixToTwentyOneCountersAndStoppedOrRestartedDaemons)
{
    IN_SANDBOX();
    Lab lab;
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab, kAllServers);
    make_cell(lab);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    std::string d = dcelocal();
    auto env = env_with_login(100);
    Process dced, cdsd, cdsadv, cdsclerk, dtsd, emsd;
    ASSERT_TRUE(dced.start({d + "/bin/dced"}, env, lab.dir + "/dced.out"));
    ASSERT_TRUE(all_listening({"ncacn_ip_tcp:127.0.0.1[135]"}));
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, env, lab.dir + "/cdsd.out"));
    ASSERT_TRUE(cdsadv.start({d + "/bin/cdsadv"}, env, lab.dir + "/cdsadv.out"));
    ASSERT_TRUE(cdsclerk.start({d + "/bin/cdsclerk"}, env, lab.dir + "/cdsclerk.out"));
    ASSERT_TRUE(dtsd.start({d + "/bin/dtsd"}, env, lab.dir + "/dtsd.out"));
    ASSERT_TRUE(emsd.start({d + "/bin/emsd"}, env, lab.dir + "/emsd.out"));
    ASSERT_TRUE(all_listening({dnscp::server_if_text, dnscp::clerk_if_text, time_control::if_text}));
    ASSERT_TRUE(start_agent(lab, env)) << lab.dir;

    std::string all = walk(lab, {"dceHostSvrGroup", "dceEmsSvrGroup", "dceSecSvrGroup", "dceCdsSvrGroup",
                                 "dceCdsAdvGroup", "dceCdsClerksGroup", "cdsClerkTable", "cdsCHTable",
                                 "cdsCachedCHTable", "dceGdaSvrGroup", "dceDtsEntityGroup", "dceDtsSvrGroup",
                                 "dtsKnownSvrTable", "trapsGroup", "dceAuditSvrGroup", "pwdStrengthSvrTable"});
    std::string pid = std::to_string(cdsclerk.pid());
    expect_all(all, {
                        // what the servers report over their control interfaces
                        "aCdsSvrUpTime.0 \"2026-12-01-09:00:00.000\"",
                        "aCdsSvrMaxSkewTime.0 300",
                        "aCdsSvrWriteOps.0 40",
                        "aCdsSvrChildUpdFails.0 8",
                        "aCdsSvrUid.0 50",
                        "aCdsSvrPid.0 " + std::to_string(cdsd.pid()),
                        "aCdsAdvUpTime.0 \"2026-12-01-10:00:00.000\"",
                        "aCdsAdvGid.0 53",
                        "aCdsClerksCacheHits.0 30",
                        "aCdsClerksWriteOps.0 7",
                        "aClerkUser.1 \"root\"",
                        "aClerkPid.1 " + pid,
                        "aClerkUpTime.1 \"2026-12-01-10:00:00.000\"",
                        "aChName.1 \"/.../test.cell/h1_ch\"",
                        "aChReadOps.1 100",
                        "aChName.2 \"/.../test.cell/h2_ch\"",
                        "aCachedCHName.1 \"/.../test.cell/h1_ch\"",
                        "aCachedCHUpTime.1 \"2026-12-01-10:00:01.000\"",
                        "aDtsdLocalTo.0 \"0-00:00:07.000I0.000\"",
                        "aDtsdGlobalTo.0 \"0-00:00:15.000I0.000\"",
                        "aDtsdSyncCmpltd.0 140",
                        "aDtsdUid.0 60",
                        "aDtsdState.0 \"Available\"",
                        "aDtsSvrRoleString.0 \"Clerk\"",
                        "aDtsSvrCourierRoleString.0 \"Not applicable\"",
                        "aDtsSvrNoGlobals.0 80",
                        "aDtsKnownSvrName.1 \"ts1\"",
                        "aDtsSvrProtoString.1 \"UDP/IP\"",
                        "aDtsKnownSvrName.5 \"gs2\"",
                        // the other servers by their process state
                        "aHostSvrState.0 \"Available\"",
                        "aEmsSvrState.0 \"Available\"",
                        "aGdaSvrState.0 \"Not running\"",
                        "aSecSvrState.0 \"Not configured\"",
                        "aAuditSvrState.0 \"Not configured\"",
                        "aPWstrengthName.1 \"Not applicable\"",
                    });
    // the servers answered their statistics calls
    for (const char *zero : {"aCdsSvrInRpcCalls.0 0\n", "aCdsAdvInRpcCalls.0 0\n", "aDtsdInRpcCalls.0 0\n"})
        EXPECT_EQ(all.find(zero), std::string::npos) << zero << all;
    std::string out = snmplab::read_file(lab.dir + "/agent.out");
    for (const char *failed : {"failed with return code", "failed for property"})
        EXPECT_EQ(out.find(failed), std::string::npos) << out;

    // namespace use moves the write counters of the server, its clearinghouse and the clerk
    ASSERT_EQ(cell({"add", "nsobject", "/.:/hosts/h1/obj"}), 0);
    EXPECT_TRUE(walk_until(lab, "dceCdsSvrGroup", {"aCdsSvrWriteOps.0 41"}));
    EXPECT_TRUE(walk_until(lab, "dceCdsClerksGroup", {"aCdsClerksWriteOps.0 8"}));

    // cdsd restarted between two walks: its cached binding is remade within the query
    cdsd.stop();
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, env, lab.dir + "/cdsd.out"));
    ASSERT_TRUE(all_listening({dnscp::server_if_text}));
    size_t reports = count(snmplab::read_file(lab.dir + "/agent.out"), "cdssvrstats");
    EXPECT_TRUE(
        walk_until(lab, "dceCdsSvrGroup", {"aCdsSvrPid.0 " + std::to_string(cdsd.pid()), "aCdsSvrWriteOps.0 41"}));
    EXPECT_EQ(count(snmplab::read_file(lab.dir + "/agent.out"), "cdssvrstats"), reports);

    // a stopped daemon: its groups say so and keep what they last showed
    dtsd.stop();
    std::string last;
    EXPECT_TRUE(walk_until(lab, "dceDtsEntityGroup", {"aDtsdState.0 \"Not running\"", "aDtsdPid.0 0"}, &last));
    EXPECT_NE(last.find("aDtsdSyncCmpltd.0 140"), std::string::npos) << last;
    EXPECT_TRUE(walk_until(lab, "dtsKnownSvrTable", {"aDtsKnownSvrName.1 \"Unavailable\""}, &last));
    EXPECT_EQ(last.find("aDtsKnownSvrName.2"), std::string::npos) << last;
    cdsclerk.stop();
    EXPECT_TRUE(walk_until(lab, "cdsCachedCHTable", {"aCachedCHName.1 \"Unavailable\""}));
    expect_clean_agent(lab);
}

TEST(ServerWalks, DtsClerkLocalAndGlobalServer)
{
    IN_SANDBOX();
    Lab lab;
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab, "dced:rpc 2\ndtsd 2\n");
    make_cell(lab);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    std::string d = dcelocal();
    auto env = env_with_login(100);
    Process dced, dtsd;
    ASSERT_TRUE(dced.start({d + "/bin/dced"}, env, lab.dir + "/dced.out"));
    ASSERT_TRUE(all_listening({"ncacn_ip_tcp:127.0.0.1[135]"}));
    ASSERT_TRUE(dtsd.start({d + "/bin/dtsd"}, env, lab.dir + "/dtsd.out"));
    ASSERT_TRUE(all_listening({time_control::if_text}));
    ASSERT_TRUE(start_agent(lab, env)) << lab.dir;

    // the cell profile names this host's DTS entity only for a global server
    auto profile_member = [](const char *member) {
        rpc_if_id_t nil{};
        unsigned32 st;
        rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, uc("/.../lab.cell/cell-profile"), &nil, rpc_c_ns_syntax_default,
                               uc(member), 0, uc(""), &st);
        return st;
    };
    struct Role {
        const char *name;
        std::vector<std::vector<std::string>> change;
        const char *member;
        const char *role, *courier, *server_list;
    } roles[] = {
        {"clerk", {}, nullptr, "Clerk", "Not applicable", "DTS Clerk"},
        {"local courier",
         {{"add", "control", "dtsd", "attr", "11", "0"}, {"add", "control", "dtsd", "attr", "13", "0"}},
         "/.../lab.cell/hosts/box1/other-entity",
         "Local",
         "Courier",
         "DTS Local Server"},
        {"global", {}, "/.../lab.cell/hosts/box1/dts-entity", "Global", "Courier", "DTS Global Server"},
    };
    for (const Role &r : roles) {
        for (const auto &c : r.change)
            ASSERT_EQ(cell(c), 0) << r.name;
        if (r.member != nullptr) {
            ASSERT_EQ(profile_member(r.member), rpc_s_ok) << r.name;
        }
        std::string last;
        EXPECT_TRUE(walk_until(lab, "dceDtsSvrGroup",
                               {std::string("aDtsSvrRoleString.0 \"") + r.role + "\"",
                                std::string("aDtsSvrCourierRoleString.0 \"") + r.courier + "\""},
                               &last))
            << r.name << "\n"
            << last;
        EXPECT_TRUE(walk_until(lab, "dceSvrTable", {std::string("\"") + r.server_list + "\""}, &last)) << r.name << "\n"
                                                                                                       << last;
    }
    expect_clean_agent(lab);
}

TEST(ServerWalks, AHungControlInterfaceCostsTheWalkOneBoundedWait)
{
    IN_SANDBOX();
    LabOptions o;
    // The agent's documentation asks snmpd for 10 s; a hung daemon costs the agent two
    // waits of 2 s. 25 s leaves a loaded machine room and still ends the walk of an agent
    // that waits the calls' default 30 s.
    o.agentx_timeout = 25;
    Lab lab(o);
    if (!lab.usable())
        MISSING(lab.missing());
    lay_out_installation(lab, "dced:rpc 2\ncdsd 2\ncdsadv 2\ncdsclerk 2\ndtsd 2\n");
    make_cell(lab);
    ASSERT_TRUE(lab.start_master()) << lab.dir;
    std::string d = dcelocal();
    // the clock runs 10 times faster: the 30 s of a record pass in 3 s; no login
    auto env = agent_env(10, {"TZ=UTC0"});
    Process dced, cdsd, cdsadv, cdsclerk, dtsd;
    ASSERT_TRUE(dced.start({d + "/bin/dced"}, env, lab.dir + "/dced.out"));
    ASSERT_TRUE(all_listening({"ncacn_ip_tcp:127.0.0.1[135]"}));
    ASSERT_TRUE(cdsd.start({d + "/bin/cdsd"}, env, lab.dir + "/cdsd.out"));
    ASSERT_TRUE(cdsadv.start({d + "/bin/cdsadv"}, env, lab.dir + "/cdsadv.out"));
    ASSERT_TRUE(cdsclerk.start({d + "/bin/cdsclerk"}, env, lab.dir + "/cdsclerk.out"));
    ASSERT_TRUE(dtsd.start({d + "/bin/dtsd"}, env, lab.dir + "/dtsd.out"));
    ASSERT_TRUE(all_listening({dnscp::server_if_text, dnscp::clerk_if_text, time_control::if_text}));
    ASSERT_TRUE(start_agent(lab, env)) << lab.dir;

    // without a login the DTS queries fail, are reported, and the texts keep their placeholder
    std::string dts = walk(lab, {"dceDtsSvrGroup"});
    EXPECT_NE(dts.find("aDtsSvrRoleString.0 \"Unavailable\""), std::string::npos) << dts;
    EXPECT_NE(snmplab::read_file(lab.dir + "/agent.out").find("property, dtsshowsvrrole"), std::string::npos);

    kill(cdsd.pid(), SIGSTOP);
    snmplab::Result hung = lab.client("snmpwalk", {"-Oqs", "-t", "27"}, {"DCE-MIB::dceCdsSvrGroup"});
    EXPECT_EQ(hung.status, 0) << hung.out;
    // every object came back: the master kept the agent throughout
    expect_all(hung.out,
               {"aCdsSvrState.0 \"Available\"", "aCdsSvrUpTime.0 \"Unavailable\"", "aCdsSvrStateValue.0 vAvailable"});
    EXPECT_EQ(hung.out.find("Timeout"), std::string::npos) << hung.out;
    EXPECT_TRUE(lab.agent_answers());
    std::string out = snmplab::read_file(lab.dir + "/agent.out");
    EXPECT_NE(out.find("cdssvrstats"), std::string::npos) << out;

    // the clerk's row: a table request asks every column, and the clerk is asked once
    // for all of them (not once a column, which would outlast the master's wait)
    kill(cdsadv.pid(), SIGSTOP);
    snmplab::Result row = lab.client("snmpwalk", {"-Oqs", "-t", "27"}, {"DCE-MIB::cdsClerkTable"});
    EXPECT_EQ(row.status, 0) << row.out;
    expect_all(row.out, {"aClerkUser.1 \"root\"", "aClerkPid.1 " + std::to_string(cdsclerk.pid())});
    EXPECT_LT(count(snmplab::read_file(lab.dir + "/agent.out"), "cdsclerkstats"), 4u);
    EXPECT_TRUE(lab.agent_answers());
    kill(cdsadv.pid(), SIGCONT);

    kill(cdsd.pid(), SIGCONT);
    EXPECT_TRUE(
        walk_until(lab, "dceCdsSvrGroup", {"aCdsSvrWriteOps.0 40", "aCdsSvrUpTime.0 \"2026-12-01-09:00:00.000\""}));
    expect_clean_agent(lab);
}

} // namespace
