// The probes and queries that ask about another host of the cell, against real hosts:
// a sandboxed cell of three (this test on alpha; beta runs dced, secd, auditd and gdad;
// gamma is up but runs no DCE daemon) and delta, which the cell does not know.
#include "cellconf/config_data.h"
#include "cellconf/current_config.h"
#include "cellconf/listening.h"
#include "cellconf/queries.h"
#include "cellconf/records.h"
#include "cellconf/security_sites.h"
#include "gda_tower.h"
#include "sandbox_cell_fixture.h"

#include <cell/store.h>
#include <dce/rpcns.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>

namespace {

const char kDced[] = "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0";
const char kSecd[] = "4c878280-5000-0000-0d00-028714000000,1.0";
const char kAuditd[] = "006a04b4-e1c1-1c14-a5f2-02608c0ff790,1.0";
const char kAuditObject[] = "86576546-d7d3-11ce-a9b3-08000992d971";
const char kBetaAgent[] = "12345678-9abc-def0-1234-56789abcdef0";
const char kRsBind[] = "6f264242-b9f8-11c9-ad31-08002b0dc035,1.0";
const char kCdsadv[] = "6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0";
const char kSecObject[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string KrbFixture() { return std::string(DCEHOST_TEST_DIR) + "/tests/sandbox/fixtures/krb.conf"; }

unsigned_char_p_t U(const std::string &s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s.c_str())); }

// The string binding (with endpoint) that a host's endpoint map holds for the interface
// ("uuid,major.minor"), asked of that host's map; "" when it has none.
std::string Mapped(const std::string &address, const std::string &interface)
{
    unsigned32 st, ignored;
    rpc_binding_handle_t map = nullptr;
    rpc_binding_from_string_binding(U("ncacn_ip_tcp:" + address), &map, &st);
    if (st != rpc_s_ok)
        return "";
    rpc_if_id_t id{};
    uuid_from_string(U(interface.substr(0, interface.find(','))), &id.uuid, &st);
    id.vers_major = static_cast<unsigned16>(std::stoul(interface.substr(interface.find(',') + 1)));
    rpc_ep_inq_handle_t ctx = nullptr;
    rpc_mgmt_ep_elt_inq_begin(map, rpc_c_ep_match_by_if, &id, rpc_c_vers_major_only, nullptr, &ctx, &st);
    rpc_binding_free(&map, &ignored);
    if (st != rpc_s_ok)
        return "";
    rpc_binding_handle_t b = nullptr;
    rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &b, nullptr, nullptr, &st);
    rpc_mgmt_ep_elt_inq_done(&ctx, &ignored);
    std::string text;
    if (st == rpc_s_ok && b) {
        unsigned_char_p_t t = nullptr;
        rpc_binding_to_string_binding(b, &t, &ignored);
        text = t ? reinterpret_cast<char *>(t) : "";
        rpc_string_free(&t, &ignored);
        rpc_binding_free(&b, &ignored);
    }
    return text;
}

// Whether a server answers at the string binding (within the shortest time-out).
bool ListeningAt(const std::string &binding)
{
    unsigned32 st, ignored;
    rpc_binding_handle_t b = nullptr;
    rpc_binding_from_string_binding(U(binding), &b, &st);
    if (st != rpc_s_ok)
        return false;
    rpc_mgmt_set_com_timeout(b, rpc_c_binding_min_timeout, &ignored);
    bool up = rpc_mgmt_is_server_listening(b, &st) && st == rpc_s_ok;
    rpc_binding_free(&b, &ignored);
    return up;
}

// The tower the runtime makes for a binding to the directory agent, in hex.
std::string GdaTowerHex(const std::string &binding)
{
    std::ostringstream hex;
    for (unsigned char c : GdaTower(binding))
        hex << std::hex << std::setw(2) << std::setfill('0') << unsigned(c);
    return hex.str();
}

class RemoteHost : public CellTest {
  protected:
    void TearDown() override
    {
        daemons_.clear();
        for (dce_host_data *h : hosts_)
            FreeHostMem(h);
        CellTest::TearDown();
    }

    // The installation of a host of the sandboxed cell.
    static std::string Installation(const std::string &host)
    {
        std::ifstream in(std::getenv("DCEHOST_CELL_HOSTS"));
        std::string name, address, pid, dcelocal;
        while (in >> name >> address >> pid >> dcelocal)
            if (name == host)
                return dcelocal;
        return "";
    }

    // A stand-in daemon on another host; stopped when the test ends.
    peer &StartOn(const std::string &host, const std::string &daemon)
    {
        daemons_.push_back(std::make_unique<peer>(std::vector<std::string>{
            std::string(DCEHOST_BINARY_DIR) + "/bin/dcecellhost", host, "--", Installation(host) + "/bin/" + daemon}));
        return *daemons_.back();
    }

    dce_host_data *Host(const char *name)
    {
        dce_host_data *h = AllocHostMem();
        std::snprintf(h->dce_hostname, sizeof h->dce_hostname, "%s", name);
        h->config_type = 2; // administered from here
        h->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
        hosts_.push_back(h);
        return h;
    }

    static bool Eventually(const std::function<bool()> &done)
    {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (done())
                return true;
        return false;
    }

    std::vector<std::unique_ptr<peer>> daemons_;
    std::vector<dce_host_data *> hosts_;
};

TEST_F(RemoteHost, ProbesAndQueriesReachTheOtherHost)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "alpha,beta,gamma"});
        return;
    }
    // the cell's namespace (cell-wide: one for every host) names each host's addresses
    MakeCell("nsdir /.:/hosts\nnsdir /.:/hosts/alpha\nnsdir /.:/hosts/beta\nnsdir /.:/hosts/gamma\n"
             "nsdir /.:/subsys\nnsdir /.:/subsys/dce\nnsdir /.:/subsys/dce/sec\n"
             "nsgda " +
             std::string(kBetaAgent) + " " + GdaTowerHex("ncadg_ip_udp:192.0.2.12[135]") + "\n");
    Export("/.:/hosts/beta/config", kDced, "ncacn_ip_tcp:192.0.2.12");
    Export("/.:/hosts/gamma/config", kDced, "ncacn_ip_tcp:192.0.2.13");
    Export("/.:/hosts/beta/audit-server", kAuditd, "ncacn_ip_tcp:192.0.2.12", kAuditObject);
    Export("/.:/hosts/gamma/audit-server", kAuditd, "ncacn_ip_tcp:192.0.2.13", kAuditObject);
    // secd's entry has no object: its endpoint comes from the map of the entry's host
    Export("/.:/subsys/dce/sec/beta", kSecd, "ncacn_ip_tcp:192.0.2.12");
    std::ofstream(Installation("beta") + "/etc/gda_id") << kBetaAgent << "\n";
    // beta's part of the store is there before its daemons start, as on an installed host
    std::string err;
    ASSERT_TRUE(cell::Store::open(Installation("beta") + "/var/dcecell.db", true, err)) << err;
    for (const char *d : {"dced", "secd", "auditd", "gdad"})
        StartOn("beta", d);

    dce_host_data *beta = Host("beta"), *gamma = Host("gamma"), *delta = Host("delta");
    ASSERT_EQ(get_addr_from_name("beta", "demo.cell", beta, 0), 0u);
    ASSERT_STREQ(beta->adapters->tcpip_addr, "192.0.2.12");
    ASSERT_EQ(get_addr_from_name("gamma", "demo.cell", gamma, 0), 0u);
    EXPECT_EQ(get_addr_from_name("delta", "demo.cell", delta, 0), 205u);
    ASSERT_TRUE(Eventually([&] {
        return show_remote_comp_configured("secd", beta, nullptr) == 1 &&
               show_remote_comp_configured("auditd", beta, nullptr) == 1 &&
               show_remote_comp_configured("gdad", beta, nullptr) == 1;
    }));

    // beta's endpoint map, asked of beta: what runs there and nothing else
    struct Row {
        const char *component;
        dce_host_data *host;
        int answer;
    } configured[] = {
        {"dced:sec_cl", beta, 1}, {"cdsd", beta, 0},  {"dtsd", beta, 0},
        {"secd", gamma, 0},       {"secd", delta, 0}, // up without DCE; not in the cell
    };
    for (const Row &r : configured)
        EXPECT_EQ(show_remote_comp_configured(r.component, r.host, nullptr), r.answer)
            << r.component << " on " << r.host->dce_hostname;

    // listening probes: auditd and secd through their namespace entries and beta's map
    // (this host runs no secd whose endpoint could be taken instead), gdad through the
    // cell's agent pointers and beta's map
    ClearReports();
    EXPECT_EQ(isListening(Host("beta"), "audit"), 1) << Reports();
    EXPECT_EQ(isListening(Host("beta"), "gda"), 1) << Reports();
    EXPECT_EQ(isListening(Host("beta"), "sec_svr"), 1) << Reports();
    // gamma's entry names it, but nothing answers there; delta has no address
    ClearReports();
    EXPECT_EQ(isListening(Host("gamma"), "audit"), 0);
    EXPECT_TRUE(Reported(223)) << Reports();
    ClearReports();
    EXPECT_EQ(isListening(Host("delta"), "audit"), 0);
    EXPECT_TRUE(Reported(194)) << Reports();

    // auditd on beta stopped: beta's map no longer has it, the probe says not listening
    EXPECT_EQ(daemons_[2]->stop(SIGTERM), 0);
    EXPECT_EQ(show_remote_comp_configured("auditd", beta, nullptr), 0);
    EXPECT_EQ(isListening(Host("beta"), "audit"), 0);
}

// Gathering another host's configuration from this one (mode P): its addresses come from
// the cell's namespace, which every host shares; a host the cell does not know gets none.
TEST_F(RemoteHost, GatheringAnotherHostsConfiguration)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "alpha,beta"});
        return;
    }
    MakeCell("nsdir /.:/hosts\nnsdir /.:/hosts/alpha\nnsdir /.:/hosts/beta\n");
    // beta's entry in the cell-wide namespace names its address
    Export("/.:/hosts/beta/config", kDced, "ncacn_ip_tcp:192.0.2.12");
    Spawn(Home("bin/dced")); // this host's dced is up: the cell may be asked
    ASSERT_TRUE(Answers("ncadg_ip_udp:[135]"));

    struct Row {
        const char *host;
        const char *address; // null: none
    } rows[] = {{"beta", "192.0.2.12"}, {"delta", nullptr}};
    for (const Row &r : rows) {
        dce_cell_data *cell = AllocCellStruct();
        EXPECT_EQ(get_current_config(cell, 'P', 0, r.host), 0u) << r.host;
        if (r.address) {
            ASSERT_NE(cell->hosts->adapters, nullptr) << r.host;
            EXPECT_STREQ(cell->hosts->adapters->tcpip_addr, r.address);
        } else {
            EXPECT_TRUE(!cell->hosts->adapters || !*cell->hosts->adapters->tcpip_addr) << r.host;
        }
        FreeCellStruct(cell);
    }
}

// Gathering another host's configuration to administer it from here (mode N): its
// addresses come from the cell's namespace and are named through this machine's hosts
// file. An address the hosts file does not name stays without a name; a host the cell
// does not know gets no address.
TEST_F(RemoteHost, AdministeringAnotherHostNamesItsAddresses)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "alpha,beta"});
        return;
    }
    MakeCell("nsdir /.:/hosts\nnsdir /.:/hosts/alpha\nnsdir /.:/hosts/beta\nnsdir /.:/hosts/epsilon\n");
    Export("/.:/hosts/beta/config", kDced, "ncacn_ip_tcp:192.0.2.12");
    Export("/.:/hosts/epsilon/config", kDced, "ncacn_ip_tcp:192.0.2.99"); // no host has it
    WriteHome("etc/cfg.dat", "dced:rpc 2\n");
    Spawn(Home("bin/dced")); // this host's dced is up: the cell may be asked
    ASSERT_TRUE(Answers("ncadg_ip_udp:[135]"));

    struct Row {
        const char *host;
        const char *address; // null: none
        const char *name;
        int message; // reported, with the address or host; 0: none
    } rows[] = {
        {"beta", "192.0.2.12", "beta", 0},
        {"epsilon", "192.0.2.99", "", 249},
        {"delta", nullptr, nullptr, 205},
    };
    for (const Row &r : rows) {
        ClearReports();
        dce_cell_data *cell = AllocCellStruct();
        EXPECT_EQ(get_current_config(cell, 'N', 'F', r.host), 0u) << r.host;
        EXPECT_EQ(cell->hosts->config_type, 2) << r.host;
        const _adapter_info *a = cell->hosts->adapters;
        if (r.address) {
            ASSERT_NE(a, nullptr) << r.host;
            EXPECT_STREQ(a->tcpip_addr, r.address);
            EXPECT_STREQ(a->tcpip_name, r.name);
            EXPECT_EQ(a->next, nullptr) << r.host;
        } else {
            EXPECT_TRUE(!a || !*a->tcpip_addr) << r.host;
        }
        if (r.message) {
            EXPECT_TRUE(Reported(r.message, r.address ? r.address : r.host)) << r.host << ": " << Reports();
        }
        FreeCellStruct(cell);
    }
}

// The rebuild of the security site file and the cell's Kerberos line with the cell's
// security master on the other host: the master's group names beta's secd at the address
// and endpoint it has there. The rebuild reads the namespace and needs only this host's
// own servers: with beta down the same master is still listed, and the listed binding
// then finds nothing listening.
TEST_F(RemoteHost, SecuritySitesWithTheMasterOnTheOtherHost)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "alpha,beta", "--host", "/krb5/krb.conf=" + KrbFixture()});
        return;
    }
    MakeCell("nsdir /.:/subsys\nnsdir /.:/subsys/dce\nnsdir /.:/subsys/dce/sec\nnsdir /.:/hosts\n"
             "nsdir /.:/hosts/alpha\n");
    std::string err;
    ASSERT_TRUE(cell::Store::open(Installation("beta") + "/var/dcecell.db", true, err)) << err;
    StartOn("beta", "dced");
    StartOn("beta", "secd");
    std::string secd;
    ASSERT_TRUE(Eventually([&] { return !(secd = Mapped("192.0.2.12", kSecd)).empty(); }));
    ASSERT_EQ(secd.rfind("ncacn_ip_tcp:192.0.2.12[", 0), 0u) << secd;
    // the namespace is written before this process first reads it
    Export("/.:/subsys/dce/sec/beta", kRsBind, secd, kSecObject);
    for (const char *group : {"/.:/sec-v1", "/.:/sec"}) {
        unsigned32 st;
        rpc_ns_group_mbr_add(rpc_c_ns_syntax_default, U(group), rpc_c_ns_syntax_default, U("/.:/subsys/dce/sec/beta"),
                             &st);
        ASSERT_EQ(st, 0u) << group;
    }
    // this host: a client of the cell, its dced and directory clerk running
    WriteHome("etc/cfg.dat", "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\n");
    mkdir(Home("etc/security").c_str(), 0755);
    Spawn(Home("bin/dced"));
    Spawn(Home("bin/cdsadv"));
    ASSERT_TRUE(Answers(kDced));
    ASSERT_TRUE(Answers(kCdsadv));
    setenv("RBUILDPE_MASTER_FIRST", "1", 1);

    std::string krb = Read("/krb5/krb.conf");
    size_t at = krb.find("demo.cell hhh");
    ASSERT_NE(at, std::string::npos);
    krb.replace(at, krb.find('\n', at) - at, "demo.cell beta"); // beta's name in the hosts file
    for (bool beta_up : {true, false}) {
        ClearReports();
        EXPECT_EQ(rbuildpe_engn(), 0) << Reports();
        EXPECT_EQ(Read(Home("etc/security/pe_site")), "/.../demo.cell " + std::string(kSecObject) + "@" + secd + "\n")
            << (beta_up ? "beta up" : "beta down");
        EXPECT_EQ(Read("/krb5/krb.conf"), krb);
        ConfigData data;
        ASSERT_EQ(data.read(), 0);
        EXPECT_STREQ(data.master_sec_svr_ip, "192.0.2.12");
        EXPECT_EQ(ListeningAt(secd), beta_up) << secd;
        if (beta_up) {
            // beta goes down: its daemons stop
            EXPECT_EQ(daemons_[1]->stop(SIGTERM), 0);
            EXPECT_EQ(daemons_[0]->stop(SIGTERM), 0);
        }
    }
    unsetenv("RBUILDPE_MASTER_FIRST");
}

} // namespace
