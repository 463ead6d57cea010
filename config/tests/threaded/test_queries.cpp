// The cell queries against the stand-in registry and namespace, each with its golden
// answer, and with the fault table making their calls fail or hang: every query
// answers its code in time, and a worker that outlives its time-out writes nothing
// into the caller's memory (this program also runs under ThreadSanitizer).
#include "cellconf/queries.h"
#include "cellconf/host_queries.h"
#include "cell_fixture.h"

#include <dce/cds.h>

#include <functional>
#include <set>

namespace {

// Interface ids in the form convert_if_id accepts: a UUID, a comma, then major and minor version.
const char kDced[] = "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0";
const char kStrength[] = "bababf24-dd2d-11cc-8dfb-080009353559,1.0";

// The tests lean on the differences between the hosts: alpha has the master registry, beta a
// read-only replica, and gamma a host directory but no replica. Under pwd_mgmt there is only
// pwsync, which the strength server lists must leave out. Tests add further entries themselves.
const char kCell[] = "nsdir /.:/hosts\n"
                     "nsdir /.:/hosts/beta\n"
                     "nsdir /.:/hosts/gamma\n"
                     "nsdir /.:/subsys\n"
                     "nsdir /.:/subsys/dce\n"
                     "nsdir /.:/subsys/dce/pwd_mgmt\n"
                     "nsobject /.:/subsys/dce/pwd_mgmt/pwsync\n"
                     "nsclearinghouse /.:/alpha_ch\n"
                     "nsclearinghouse /.:/beta_ch\n"
                     "replica /subsys/dce/sec/alpha master 4 1700000000 100 127.0.0.1\n"
                     "replica /subsys/dce/sec/beta replica 4 1700000000 100 127.0.0.2\n"
                     "principal svc 2001\n"
                     "group staff 100\n"
                     "org none 12\n"
                     "account svc staff none =first \"\" / /bin/sh 1700000000 0 -\n";

class Queries : public CellTest {
  protected:
    // The handles are recorded after MakeCell, so whatever the fixture itself holds open belongs
    // to the baseline that TearDown compares with.
    void SetUp() override
    {
        CellTest::SetUp();
        MakeCell(kCell);
        handles_ = OpenHandles();
    }

    // Each call makes a new host and remembers it in hosts_, so a test may ask for one inside an
    // expression and never free it. A config_type of 2 marks a host administered from here, for
    // which local files do not count.
    dce_host_data *Host(const char *name, int config_type = 1)
    {
        dce_host_data *h = AllocHostMem();
        std::snprintf(h->dce_hostname, sizeof h->dce_hostname, "%s", name);
        h->config_type = static_cast<unsigned char>(config_type);
        h->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
        hosts_.push_back(h);
        return h;
    }

    void TearDown() override
    {
        // every query gave back what it opened, on its failing paths too
        EXPECT_EQ(HandlesSettleAt(handles_), handles_);
        for (dce_host_data *h : hosts_)
            FreeHostMem(h);
        CellTest::TearDown();
    }

    std::string handles_;

    // Copies the names out, so the list can be freed before or after they are compared. A null
    // list gives an empty vector.
    static std::vector<std::string> Names(server_list_t *list)
    {
        std::vector<std::string> out;
        for (; list; list = list->next)
            out.push_back(list->name);
        return out;
    }

    std::vector<dce_host_data *> hosts_;
};

TEST_F(Queries, SecurityMasterFromTheFlagWordOrTheRegistry)
{
    mkdir(Home("var").c_str(), 0755);
    mkdir(Home("var/security").c_str(), 0755);
    mkdir(Home("var/security/rgy_data").c_str(), 0755);
    // The words are four bytes with the lowest first, and the explicit length keeps their zero
    // bytes. Either 0x02 or 0x04 sets ldap_registry_set, but only 0x04 sets ldap_word as well. The
    // two-byte file counts as a word of no flags and does not fall back to the registry.
    struct Row {
        std::string word; // the file's bytes
        int master, ldap_registry, ldap_word;
    } rows[] = {
        {std::string("\x01\0\0\0", 4), 1, 0, 0},
        {std::string("\x10\0\0\0", 4), 1, 0, 0}, // master; 0x10 is no LDAP registry
        {std::string("\x04\0\0\0", 4), 0, 1, 1},
        {std::string("\x02\0\0\0", 4), 0, 1, 0},
        {std::string("\0\0\0\0", 4), 0, 0, 0},
        {std::string("\x01\0", 2), 0, 0, 0}, // too short: replica, the registry not asked
    };
    for (const Row &r : rows) {
        WriteHome("var/security/rgy_data/master.cfg", r.word);
        // A fresh host for each row, so flags set by one word cannot carry over to the next. As
        // gamma has no replica, asking the registry would leave message 204, and its absence shows
        // that the file alone decided.
        dce_host_data *h = Host("gamma"); // the registry would not know it
        ClearReports();
        EXPECT_EQ(sec_master_cfged(h), r.master) << int(r.word[0]);
        EXPECT_EQ(h->ldap_registry_set, r.ldap_registry) << int(r.word[0]);
        EXPECT_EQ(h->ldap_word, r.ldap_word) << int(r.word[0]);
        EXPECT_FALSE(Reported(204)) << "the word decided";
    }
    // no file, or a host administered from here: the registry decides
    unlink(Home("var/security/rgy_data/master.cfg").c_str());
    EXPECT_EQ(sec_master_cfged(Host("alpha")), 1);
    EXPECT_EQ(sec_master_cfged(Host("beta")), 0) << "a read-only replica";
    ClearReports();
    EXPECT_EQ(sec_master_cfged(Host("gamma")), 0);
    EXPECT_TRUE(Reported(204)) << "no replica of that name";
    WriteHome("var/security/rgy_data/master.cfg", std::string("\x04\0\0\0", 4));
    // The local file now says LDAP and not master. The answer is still 1 and ldap_registry_set
    // stays 0, so for this host the file was not used.
    dce_host_data *admin = Host("alpha", 2);
    EXPECT_EQ(sec_master_cfged(admin), 1);
    EXPECT_EQ(admin->ldap_registry_set, 0);
}

TEST_F(Queries, StrengthServerListsLeavePwsyncOut)
{
    server_list_t *list = nullptr;
    // A directory with no strength server is a success with a null list, not an error. Callers
    // have to test the list and not only the code.
    EXPECT_EQ(get_pwd_str_server("/.../demo.cell", &list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(IsStrnAcctThere("pwsync"), 0);

    ASSERT_EQ(Dcecell({"add", "nsobject", "/.:/subsys/dce/pwd_mgmt/acct1"}), 0);
    ASSERT_EQ(Dcecell({"add", "nsobject", "/.:/subsys/dce/pwd_mgmt/acct2"}), 0);
    EXPECT_EQ(get_pwd_str_server("/.../demo.cell", &list), 0u);
    std::vector<std::string> names = Names(list);
    // Compared as sets, because the order of the names is not part of what the query promises
    // here.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"/.../demo.cell/subsys/dce/pwd_mgmt/acct1",
                                     "/.../demo.cell/subsys/dce/pwd_mgmt/acct2"}));
    free_server_list(list);
    EXPECT_EQ(IsStrnAcctThere("acct2"), 1);
    EXPECT_EQ(IsStrnAcctThere("acct3"), 0);

    // an empty head takes the first name; a named head keeps its own
    dce_cell_data *cell = AllocCellStruct();
    std::strcpy(cell->cell_name, "demo.cell");
    dce_host_data *h = cell->hosts;
    // The new cell comes with one list node whose name is empty. The first server found fills that
    // node and the second is appended, so two servers make two nodes.
    EXPECT_EQ(GetSyncStrnCellwideList(cell, h), 0u);
    ASSERT_NE(h->cellwide_strn_servers->next, nullptr);
    EXPECT_EQ(h->cellwide_strn_servers->next->next, nullptr);
    EXPECT_EQ(h->cellwide_strn_servers->privacy, 2);
    std::set<std::string> got = {h->cellwide_strn_servers->name, h->cellwide_strn_servers->next->name};
    EXPECT_EQ(got, (std::set<std::string>{"acct1", "acct2"}));
    FreeCellStruct(cell);

    cell = AllocCellStruct();
    std::strcpy(cell->cell_name, "demo.cell");
    h = cell->hosts;
    // The head now has a name and must keep it, so the two servers found are both appended and the
    // list has three nodes.
    std::strcpy(h->cellwide_strn_servers->name, "local");
    h->installed = COMP_BIT_DFS;
    GetSyncStrnCellwideList(cell, h);
    EXPECT_STREQ(h->cellwide_strn_servers->name, "local");
    ASSERT_NE(h->cellwide_strn_servers->next, nullptr);
    ASSERT_NE(h->cellwide_strn_servers->next->next, nullptr);
    // The same servers got privacy 2 above; with the DFS bit in installed they get 0.
    EXPECT_EQ(h->cellwide_strn_servers->next->privacy, 0) << "DFS installed";
    FreeCellStruct(cell);
}

TEST_F(Queries, AddressesAndRemoteComponentsFromTheNamespace)
{
    // beta has both entries with different addresses, so the result shows which was used. gamma
    // has only cds-config and reaches its address through the fallback; delta has neither and ends
    // in 205.
    Export("/.:/hosts/beta/config", kDced, "ncacn_ip_tcp:10.0.0.7");
    Export("/.:/hosts/beta/cds-config", kDced, "ncacn_ip_tcp:10.0.0.9");
    Export("/.:/hosts/gamma/cds-config", kDced, "ncadg_ip_udp:10.0.0.11");
    dce_host_data *beta = Host("beta");
    EXPECT_EQ(get_addr_from_name("beta", "demo.cell", beta, 0), 0u);
    EXPECT_STREQ(beta->adapters->tcpip_addr, "10.0.0.7");
    EXPECT_EQ(beta->adapters->next, nullptr) << "cds-config is asked only when config fails";
    dce_host_data *gamma = Host("gamma");
    EXPECT_EQ(get_addr_from_name("gamma", "demo.cell", gamma, 0), 0u);
    EXPECT_STREQ(gamma->adapters->tcpip_addr, "10.0.0.11");
    ClearReports();
    EXPECT_EQ(get_addr_from_name("delta", "demo.cell", Host("delta"), 0), 205u);
    EXPECT_TRUE(Reported(205, "delta"));

    EXPECT_EQ(remote_comp_configured("dced:sec_cl", beta, nullptr), 1);
    // gamma exports the same interface, but only under cds-config, and that does not count as a
    // configured security client.
    EXPECT_EQ(remote_comp_configured("dced:sec_cl", gamma, nullptr), 0);
    EXPECT_EQ(remote_comp_configured("nosuch", beta, nullptr), 0);
    // strength servers whose entries name the host's address
    ASSERT_EQ(Dcecell({"add", "nsobject", "/.:/subsys/dce/pwd_mgmt/acct1"}), 0);
    Export("/.:/subsys/dce/pwd_mgmt/acct1", kStrength, "ncacn_ip_tcp:10.0.0.7");
    Export("/.:/subsys/dce/pwd_mgmt/acct2", kStrength, "ncacn_ip_tcp:10.0.0.8");
    cfg_comp_list *found = nullptr;
    EXPECT_EQ(remote_comp_configured("pwd_strengthd", beta, &found), 1);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->key, "acct1");
    EXPECT_EQ(found->next, nullptr);
    // The list handed back through the third argument belongs to the caller. The calls above pass
    // null there when they want only the yes or no.
    free_comp_list(found);

    rpc_if_id_t id;
    EXPECT_EQ(convert_if_id(&id, kDced), 0u);
    EXPECT_EQ(id.vers_major, 3);
    // An id without a version is refused with 1, although its UUID is well formed.
    EXPECT_EQ(convert_if_id(&id, "e1af8308-5d1f-11c9-91a4-08002b14a0fa"), 1u);
    EXPECT_NE(convert_if_id(&id, "not-a-uuid,1.0"), 0u);
}

TEST_F(Queries, ReplicaTypeOfThisHostsClearinghouse)
{
    cdsFlagStat_t flags{};
    // Both clearinghouses get a replica of the root directory, one master and one secondary. The
    // type comes back as the character '0' or '1', not as a number, and 99 means that no replica
    // was found.
    ASSERT_EQ(cdsAddReplica("/.:", "/.:/alpha_ch", cdsMaster, &flags), CDS_SUCCESS);
    ASSERT_EQ(cdsAddReplica("/.:", "/.:/beta_ch", cdsSecondary, &flags), CDS_SUCCESS);
    EXPECT_EQ(cds_type_cfged(Host("alpha")), '0');
    EXPECT_EQ(cds_type_cfged(Host("beta")), '1');
    EXPECT_EQ(cds_type_cfged(Host("gamma")), 99) << "no replica here";
    dce_host_data *named = Host("gamma");
    // With no clearinghouse named, the query goes by the host's name, as alpha led to alpha_ch
    // above. A name in this field takes precedence, so gamma now gets beta's answer.
    std::strcpy(named->clearinghouse, "beta_ch");
    EXPECT_EQ(cds_type_cfged(named), '1');
}

TEST_F(Queries, KeysAndLoginFromTheKeyTable)
{
    mkdir(Home("krb5").c_str(), 0755);
    EXPECT_EQ(ktab_add("svc", nullptr, 1, 1, nullptr), 0u);
    // Starts as nonzero, so the zero expected below must have been written by the call.
    unsigned32 st = 1;
    EXPECT_EQ(LoginAsSelf("svc", &st), 0u);
    EXPECT_EQ(st, 0u);
    // a password into the table alone, under the current version
    std::string table = "FILE:" + Path("other.keytab");
    EXPECT_EQ(ktab_add("svc", "secret", 0, 0, table.c_str()), 0u);
    // Searches the raw bytes of the table file for the password that was just added.
    EXPECT_EQ(Read(Path("other.keytab")).find("secret"), std::string::npos) << "keys, never the password";
    ClearReports();
    // The macro binds st by reference, so the comparison sees the value the call stored: the
    // status returned and the one written must agree.
    EXPECT_EQ(LoginAsSelf("nobody", &st), st);
    EXPECT_NE(st, 0u);
    EXPECT_EQ(Reports().find("secret"), std::string::npos);
}

// Each query with a call failing or hanging (the fault table, suite time scaled).
TEST_F(Queries, FaultsEndEachQueryInTime)
{
    mkdir(Home("krb5").c_str(), 0755);
    // Opened before any fault is set, because one row makes this very call fail and the last row
    // needs a working handle.
    sec_rgy_handle_t site = nullptr;
    error_status_t est;
    sec_rgy_site_open_update(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:")), &site, &est);
    ASSERT_EQ(est, 0u);
    // One row makes the named call either fail at once, with an error status and a delay of 0, or
    // hang, with status 0 and a long delay. The delay is in suite seconds and is divided by scale:
    // 90 at 100 sleeps 0.9 real seconds, 10800 at 7200 takes 1.5, and 1800 at 2000 again 0.9.
    struct Row {
        const char *call;
        const char *status;
        const char *delay;
        double scale;
        std::function<long()> query;
        long expected;
    } rows[] = {
        {"cdsEnumObj", "0x10d0afff", "0", 1,
         [] {
             server_list_t *l = nullptr;
             long rc = get_server_list("/.../demo.cell", "%s/subsys/dce/pwd_mgmt", &l);
             free_server_list(l);
             return rc;
         },
         208},
        {"cdsGetHandle", "0x10d0afff", "0", 1, [] { return long(IsStrnAcctThere("pwsync")); }, 0},
        {"cdsReadAttrValue", "0x10d0afff", "0", 1, [this] { return long(cds_type_cfged(Host("alpha"))); }, 228},
        {"dced_binding_create", "0x16c9a016", "0", 1, [] { return long(dts_type_cfged()); }, 227},
        {"rpc_ns_binding_import_begin", "0x16c9a016", "0", 1,
         [this] { return long(get_addr_from_name("beta", "demo.cell", Host("beta"), 0)); }, 205},
        {"sec_rgy_site_open_update", "0x1712207b", "0", 1, [] { return long(ktab_add("svc", nullptr, 1, 1, nullptr)); },
         660},
        {"cdsEnumObj", "0x0", "90", 100,
         [] {
             // The worker is still asleep when the query returns. l must stay null then, since it
             // is a local of this lambda and is gone by the time the worker wakes.
             server_list_t *l = nullptr;
             long rc = get_server_list("/.../demo.cell", "%s/subsys/dce/pwd_mgmt", &l);
             EXPECT_EQ(l, nullptr);
             return rc;
         },
         1424},
        {"sec_rgy_site_open", "0x0", "90", 100, [this] { return long(sec_master_cfged(Host("alpha"))); }, 0},
        {"cdsReadAttrValue", "0x0", "90", 100, [this] { return long(cds_type_cfged(Host("alpha"))); }, 228},
        {"sec_login_setup_identity", "0x0", "90", 100,
         [] {
             unsigned32 st;
             return long(LoginAsSelf("svc", &st));
         },
         0x171220ec},
        {"dced_binding_create", "0x0", "90", 100, [] { return long(dts_type_cfged()); }, 1424},
        {"sec_rgy_wait_until_consistent", "0x0", "10800", 7200,
         [] { return long(ktab_add("svc", nullptr, 1, 1, nullptr)); }, 663},
        {"sec_rgy_wait_until_consistent", "0x0", "1800", 2000,
         [site] {
             // Here the time-out is told in several ways: the call returns 1, waited is set, and
             // number carries 1424 with a message text. The text is the caller's to give back with
             // cfg_free_msg.
             int waited = 0, number = 0;
             char *message = nullptr;
             long rc = cfg_wait_until_consistent(site, "replicas", 1, &waited, &message, &number);
             EXPECT_EQ(waited, 1);
             EXPECT_EQ(number, 1424);
             EXPECT_NE(message, nullptr);
             cfg_free_msg(message);
             return rc;
         },
         1},
    };
    // A hung worker sleeps in suite time: the scale stays as it was until it woke, so
    // rows of one scale run together and the hung workers are waited for before it changes.
    using clock = std::chrono::steady_clock;
    // The latest moment at which a worker hung so far will wake.
    clock::time_point woken = clock::now();
    double scale = 1;
    // The extra 500 ms cover the gap between the start of a row and the start of its worker's
    // sleep, and leave the worker time to finish. If that moment has passed, the call returns at
    // once.
    auto wait_for_workers = [&] { std::this_thread::sleep_until(woken + std::chrono::milliseconds(500)); };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + " " + r.status + " " + r.delay);
        // The scale goes from 1 to 100, 7200 and 2000, and each change first waits for the
        // sleepers. Rows sorted by scale keep these waits few; a row put among others of a
        // different scale adds two more.
        if (r.scale != scale) {
            wait_for_workers();
            scale = r.scale;
            dce_clock_set_scale(scale);
        }
        ASSERT_EQ(Dcecell({"add", "fault", r.call, "all", r.status, r.delay}), 0);
        auto started = clock::now();
        std::string before = OpenHandles();
        EXPECT_EQ(r.query(), r.expected);
        // Checked only for calls that fail at once. After a time-out the hung worker may rightly
        // still hold its handles, and those are left to the check in TearDown.
        if (std::strcmp(r.delay, "0") == 0) {
            EXPECT_EQ(OpenHandles(), before) << "a failed call leaves nothing open";
        }
        // Removed before the next row, so that only one fault is in force at a time; several
        // queries share the calls named here.
        ASSERT_EQ(Dcecell({"remove", "fault", r.call}), 0);
        // Reckoned from the start of the row: a delay of 90 at scale 100 gives started + 0.9 s. A
        // delay of 0 gives started itself.
        auto wakes = started + std::chrono::duration_cast<clock::duration>(
                                   std::chrono::duration<double>(std::atof(r.delay) / r.scale));
        // Keeps the later of the two, so a row that ends quickly cannot shorten the wait for an
        // earlier worker.
        woken = std::max(woken, wakes);
    }
    // the hung workers finish after their callers gave up, writing only into their own
    // blocks (ThreadSanitizer watches); then nothing of theirs is left running
    wait_for_workers();
    dce_clock_set_scale(1);
    // Closed only after the wait above, since the worker of the last row was given this handle. It
    // must also be closed before TearDown compares the open handles with the baseline.
    sec_rgy_site_close(site, &est);
}

} // namespace
