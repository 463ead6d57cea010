// Registry sites over a cell with replicas: which replica a name or address binds, the
// read-only and update sites, the replica list and states, the wait for consistency,
// authenticated bindings, and principal names generated from UUIDs.
#include "rgy_fixture.h"
#include "rgy_login.h"

#include <dce/dce_clock.h>

#include <future>

namespace {

using namespace rgy_test;

// Runs the registry's site calls against a cell with three replicas: h1 the master, h2 a read-only
// copy that lags behind, and h3 not in service. A test opens or binds a site, asks it for its
// properties, replica info or replica list, and closes it; where no site of its own is needed it
// uses h from the Cell base. Tests that need another replica state remove a replica's record and
// add it again with run() while h stays open. Two tests speed up the suite clock so that polling
// and ticket expiry take little real time. The last test builds its own cell, without replica
// records.
class Replicas : public Cell {
  protected:
    Replicas() : Cell({"registry.cell", "replicas.cell"}) {}
};

// The bound replica is recognised by its id: the info call gives the id behind the handle, the
// list pairs ids with names, and the two must agree at the row's name.
TEST_F(Replicas, NamesAndAddressesPickTheirReplica)
{
    struct {
        const char *site;
        bool update;
        error_status_t status;
        // 0 or 1 is what sec_rgy_site_is_readonly must return; a negative value ends the row once
        // the handle is seen to be null.
        int readonly; // -1: no handle
        // Relative to the cell even where the site was given with its cell prefix. It may be null
        // in rows without a handle, which never reach the comparison.
        const char *replica;
    } cases[] = {
        {"/.../test.cell/subsys/dce/sec/h1", false, error_status_ok, 0, "/subsys/dce/sec/h1"},
        {"/.:/subsys/dce/sec/h2", false, error_status_ok, 1, "/subsys/dce/sec/h2"},
        {"/.:/subsys/dce/sec/h3", false, sec_rgy_server_unavailable, -1, nullptr}, // not in service
        {"/.:/subsys/dce/sec/h9", false, sec_rgy_server_unavailable, -1, nullptr}, // no such replica
        {"ncacn_ip_tcp:127.0.0.2", false, error_status_ok, 1, "/subsys/dce/sec/h2"},
        {"ncadg_ip_udp:127.0.0.1[135]", false, error_status_ok, 0, "/subsys/dce/sec/h1"},
        {"ncacn_ip_tcp:127.0.0.3", false, sec_rgy_server_unavailable, -1, nullptr},
        {"/.:", false, error_status_ok, 0, "/subsys/dce/sec/h1"},
        {"/.:/subsys/dce/sec/h2", true, error_status_ok, 0, "/subsys/dce/sec/h1"}, // updates go to the master
        {"/.../other.cell", false, sec_rgy_server_unavailable, -1, nullptr},
    };
    for (auto &c : cases) {
        sec_rgy_handle_t s = nullptr;
        error_status_t st;
        if (c.update)
            sec_rgy_site_open_update(uc(c.site), &s, &st);
        else
            sec_rgy_site_open(uc(c.site), &s, &st);
        EXPECT_EQ(st, c.status) << c.site;
        if (c.readonly < 0) {
            EXPECT_EQ(s, nullptr) << c.site;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.site;
        EXPECT_EQ(sec_rgy_site_is_readonly(s), static_cast<boolean32>(c.readonly)) << c.site;
        rs_replica_info_t info{};
        rpc_tower_vector_p_t rep_twrs = nullptr, master_twrs = nullptr;
        unsigned_char_p_t master = nullptr;
        sec_rgy_rep_admin_info_vers(s, &info, &rep_twrs, &master_twrs, &master, &st);
        ASSERT_EQ(st, error_status_ok) << c.site;
        // A nil marker starts the list at its beginning; with room for three items one read
        // returns it all.
        uuid_t want = {};
        rs_replica_item_t items[3];
        unsigned32 n = 0, total = 0;
        sec_rgy_replist_read(s, &want, 3, &n, &total, items, &st);
        ASSERT_EQ(n, 3u);
        for (auto &item : items)
            if (str(item.rep_name) == c.replica) {
                EXPECT_EQ(std::memcmp(&item.rep_id, &info.rep_id, sizeof want), 0) << c.site;
            }
        // While h1 is in service the master is the one replica that takes updates, so the two
        // flags are opposites. A master in maintenance is read-only as well, as the next test
        // shows.
        EXPECT_EQ(info.master, c.readonly ? 0u : 1u) << c.site;
        EXPECT_TRUE(info.master_known);
        EXPECT_EQ(str(master), "/subsys/dce/sec/h1");
        // Each tower is an allocation of its own and is reached through the vector, so the towers
        // are freed before the vector that holds them.
        for (auto *v : {rep_twrs, master_twrs}) {
            ASSERT_NE(v, nullptr);
            for (unsigned32 i = 0; i < v->count; ++i)
                rpc_ss_client_free(v->tower[i]);
            rpc_ss_client_free(v);
        }
        rpc_ss_client_free(master);
        sec_rgy_site_close(s, &st);
    }
}

// The order of the parts matters: the state and the list are read from the cell as loaded, and
// only then is h1 replaced by a master in maintenance.
TEST_F(Replicas, ReplicaStateAndListAsTheCollectorsReadThem)
{
    sec_rgy_handle_t s = nullptr;
    error_status_t st;
    sec_rgy_site_bind(uc("ncacn_ip_tcp:127.0.0.2"), nullptr, &s, &st);
    ASSERT_EQ(st, error_status_ok);
    rs_replica_info_t info{};
    sec_rgy_rep_admin_info_vers(s, &info, nullptr, nullptr, nullptr, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(info.rep_state, static_cast<unsigned32>(rs_c_state_in_service));
    // h2 is behind: both values are lower than the 1700000000 and 100 that the wait test gives it
    // to let it catch up.
    EXPECT_EQ(info.last_upd_ts.sec, 1699990000);
    EXPECT_EQ(info.last_upd_seqno.low, 90u);
    sec_rgy_site_close(s, &st);

    // the list in pieces: the marker walks on, the total tells how much room is needed
    uuid_t marker{};
    rs_replica_item_t item;
    std::vector<std::string> names;
    // Three replicas need at most four reads, so the bound of five turns a marker that does not
    // advance into a wrong list of names instead of an endless loop.
    for (int i = 0; i < 5; ++i) {
        unsigned32 n = 0, total = 0;
        sec_rgy_replist_read(h, &marker, 1, &n, &total, &item, &st);
        ASSERT_EQ(st, error_status_ok);
        // The total counts the whole list, not the single item that this read had room for.
        EXPECT_EQ(total, 3u);
        if (n == 0)
            break;
        names.push_back(str(item.rep_name) + (item.master ? " master" : ""));
        uuid_t nil{};
        // A marker back at nil means the end was reached; reading on with it would start the list
        // again.
        if (std::memcmp(&marker, &nil, sizeof nil) == 0)
            break;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"/subsys/dce/sec/h1 master", "/subsys/dce/sec/h2", "/subsys/dce/sec/h3"}));

    // a master in maintenance takes no updates, and says so
    ASSERT_EQ(run({"remove", "replica", "/subsys/dce/sec/h1"}), 0);
    ASSERT_EQ(run({"add", "replica", "/subsys/dce/sec/h1", "master", "7", "1700000000", "100", "127.0.0.1"}), 0);
    sec_rgy_site_open_update(uc("/.:"), &s, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);
    // Opening the same replica by name for reading still works; only the update site is refused.
    sec_rgy_site_open(uc("/.:/subsys/dce/sec/h1"), &s, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_TRUE(sec_rgy_site_is_readonly(s));
    sec_rgy_rep_admin_info_vers(s, &info, nullptr, nullptr, nullptr, &st);
    EXPECT_EQ(info.rep_state, static_cast<unsigned32>(rs_c_state_in_maintenance));
    EXPECT_TRUE(info.master);
    sec_rgy_site_close(s, &st);

    // h4 is a new name, so it is the master role that is refused: h1 still holds it, even in
    // maintenance.
    EXPECT_NE(run({"add", "replica", "/subsys/dce/sec/h4", "master", "4", "0", "0", "-"}), 0); // one master only
}

TEST_F(Replicas, WaitUntilConsistentWaitsForTheReplicasToCatchUp)
{
    dce_clock_set_scale(50); // polls once a (scaled) second
    // The call blocks until the replicas agree, so it runs in its own thread, with its own status,
    // while this one changes the replica records.
    auto waited = std::async(std::launch::async, [this] {
        error_status_t st;
        boolean32 ok = sec_rgy_wait_until_consistent(h, &st);
        return std::pair{ok, st};
    });
    // 300 ms at scale 50 are 15 s of suite time, enough for several polls that must all find h2
    // behind.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // h3 is not in service and does not count; h2 catches up
    ASSERT_EQ(run({"remove", "replica", "/subsys/dce/sec/h2"}), 0);
    ASSERT_EQ(run({"add", "replica", "/subsys/dce/sec/h2", "replica", "4", "1700000000", "100", "127.0.0.2"}), 0);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [ok, st] = waited.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(st, error_status_ok);

    // without a master in service there is nothing to agree with
    ASSERT_EQ(run({"remove", "replica", "/subsys/dce/sec/h1"}), 0);
    // Called directly, not in a thread: it has to fail at once rather than wait for a master.
    EXPECT_FALSE(sec_rgy_wait_until_consistent(h, &st));
    EXPECT_EQ(st, sec_rgy_server_unavailable);
}

TEST_F(Replicas, GeneratedNamesOfLocalAndKnownCells)
{
    error_status_t st;
    uuid_t local_cell, alice, other_cell;
    sec_id_parse_name(h, uc("/.:/alice"), nullptr, &local_cell, nullptr, &alice, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_id_parse_name(h, uc("/.../other.cell/x"), nullptr, &other_cell, nullptr, nullptr, &st);
    ASSERT_EQ(st, error_status_ok);
    uuid_t unknown_cell = other_cell, group_id = alice;
    // One flipped bit gives an id that differs from the known foreign cell's.
    unknown_cell.node[0] ^= 1;
    // This byte of the id tells its domain, so alice's id with the group domain no longer names a
    // principal.
    group_id.clock_seq_low = sec_rgy_domain_group;

    struct {
        const char *what;
        uuid_t *cell, *princ;
        // When false, null is passed for the global and principal names and only the cell is
        // looked up. That is why alice's id does no harm with the foreign cell in one row, yet is
        // not found in the next.
        bool names_asked;
        error_status_t status;
        const char *global, *cell_name;
    } cases[] = {
        {"local principal", &local_cell, &alice, true, error_status_ok, "/.../test.cell/alice", "/.../test.cell"},
        {"local cell only", &local_cell, nullptr, false, error_status_ok, "", "/.../test.cell"},
        {"known foreign cell only", &other_cell, &alice, false, error_status_ok, "", "/.../other.cell"},
        {"principal of a foreign cell", &other_cell, &alice, true, sec_rgy_object_not_found, "", ""},
        {"unknown cell", &unknown_cell, nullptr, false, sec_rgy_object_not_found, "", ""},
        {"not a principal's id", &local_cell, &group_id, true, sec_rgy_object_not_found, "", ""},
    };
    for (auto &c : cases) {
        // Left uninitialised, so the rows that expect "" show that a failing call empties the
        // names it was asked for.
        sec_rgy_name_t global, cell, princ;
        sec_id_gen_name(h, c.cell, c.princ, c.names_asked ? global : nullptr, cell, c.names_asked ? princ : nullptr,
                        &st);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(str(cell), c.cell_name) << c.what;
        if (c.names_asked) {
            EXPECT_EQ(str(global), c.global) << c.what;
        }
    }
}

TEST_F(Replicas, ALoginsPrivilegeAttributesNameItsPrincipal)
{
    error_status_t st;
    sec_login_handle_t alice = login("alice", "wonderland", &st);
    ASSERT_NE(alice, nullptr) << std::hex << st;
    sec_login_net_info_t info{};
    sec_login_inquire_net_info(alice, &info, &st);
    // An uncertified login is accepted too, since only the ids in its privilege attributes are
    // used below.
    ASSERT_TRUE(st == error_status_ok || st == sec_login_s_not_certified) << std::hex << st;
    sec_rgy_name_t global, cell;
    sec_id_gen_name(h, &info.pac.realm.uuid, &info.pac.principal.uuid, global, cell, nullptr, &st);
    EXPECT_EQ(st, error_status_ok);
    EXPECT_EQ(str(global), "/.../test.cell/alice");
    EXPECT_EQ(str(cell), "/.../test.cell");
    sec_login_free_net_info(&info);
    sec_login_purge_context(&alice, &st);
}

TEST_F(Replicas, AuthenticatedBindingsNeedAValidatedLogin)
{
    error_status_t st;
    sec_login_handle_t alice = login("alice", "wonderland", &st);
    ASSERT_NE(alice, nullptr) << std::hex << st;
    sec_login_handle_t unvalidated = nullptr;
    // Set up but never validated, which is what makes the binding with it fail.
    ASSERT_TRUE(sec_login_setup_identity(uc("carol"), sec_login_no_flags, &unvalidated, &st));
    // a login whose identity lives one second of suite time, run 100 times as fast
    dce_clock_set_scale(100);
    sec_login_handle_t expired = nullptr;
    ASSERT_TRUE(sec_login_setup_identity(uc("carol"), sec_login_no_flags, &expired, &st));
    sec_login_tkt_info_t tkt{};
    tkt.lifetime = 1;
    // The lifetime is requested between setup and validation, so that the validated identity gets
    // it.
    sec_login_tkt_request_options(expired, &tkt, &st);
    std::string pw = "ledger";
    sec_passwd_rec_t rec = plain(pw);
    boolean32 reset;
    sec_login_auth_src_t src;
    ASSERT_TRUE(sec_login_validate_identity(expired, &rec, &reset, &src, &st));
    // 50 ms at scale 100 are 5 s of suite time, well past the lifetime of 1 s.
    usleep(50000);

    sec_rgy_bind_auth_info_t good = auth_with(alice), bad = auth_with(unvalidated), old = auth_with(expired), none{};
    using bind_case = std::pair<sec_rgy_bind_auth_info_t *, error_status_t>;
    for (auto [auth, want] : {bind_case{&good, error_status_ok}, bind_case{&bad, sec_login_s_context_invalid},
                              bind_case{&old, rpc_s_auth_tkt_expired}, bind_case{&none, error_status_ok}}) {
        sec_rgy_handle_t s = nullptr;
        sec_rgy_site_bind_query(nullptr, auth, &s, &st);
        EXPECT_EQ(st, want);
        sec_rgy_properties_t p;
        // Without a handle the properties call is skipped and st still holds the binding's status,
        // so the check below fits both outcomes.
        if (s)
            sec_rgy_properties_get_info(s, &p, &st);
        EXPECT_EQ(st, want);
        sec_rgy_site_close(s, &st);
    }
    sec_login_purge_context(&alice, &st);
    sec_login_release_context(&unvalidated, &st);
    sec_login_purge_context(&expired, &st);

    // an identity that runs out after the binding was made: the calls then refuse. It lives
    // 200 s of suite time (2 s real), room for the binding on a loaded machine; then the
    // calls are tried until it has run out.
    sec_login_handle_t brief = nullptr;
    ASSERT_TRUE(sec_login_setup_identity(uc("carol"), sec_login_no_flags, &brief, &st));
    tkt.lifetime = 200;
    sec_login_tkt_request_options(brief, &tkt, &st);
    ASSERT_TRUE(sec_login_validate_identity(brief, &rec, &reset, &src, &st));
    sec_rgy_bind_auth_info_t a = auth_with(brief);
    sec_rgy_handle_t s = nullptr;
    sec_rgy_site_bind_query(nullptr, &a, &s, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_rgy_properties_t p;
    // Expiry is due after about 2 s, some 200 rounds; the bound only stops a run in which it never
    // comes.
    for (int i = 0; i < 3000; ++i) { // 30 s at least
        sec_rgy_properties_get_info(s, &p, &st);
        if (st != error_status_ok)
            break;
        usleep(10000);
    }
    EXPECT_EQ(st, rpc_s_auth_tkt_expired);
    sec_rgy_site_close(s, &st);
    sec_login_purge_context(&brief, &st);

    // the name-service setting is the process's, handed back when replaced
    EXPECT_TRUE(sec_rgy_enable_nsi(0));
    // Returns the 0 set just before, and leaves the setting on again for later tests in this
    // process.
    EXPECT_FALSE(sec_rgy_enable_nsi(1));
}

TEST(SingleReplica, ACellWithoutReplicaRecordsIsOneMasterOnThisHost)
{
    temp_dcelocal local;
    // The host name is h1, matching the one replica name expected below.
    std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\nhostname hosts/h1\n";
    ASSERT_EQ(run({"create", fixture("registry.cell")}), 0);
    error_status_t st;
    sec_rgy_handle_t s = nullptr;
    for (const char *other : {"ncadg_ip_udp:192.0.2.1", "/.:/subsys/dce/sec/h2"}) { // not this host
        sec_rgy_site_bind(uc(other), nullptr, &s, &st);
        EXPECT_EQ(st, sec_rgy_server_unavailable) << other;
    }
    sec_rgy_site_open(uc("/.../test.cell/subsys/dce/sec/h1"), &s, &st);
    EXPECT_EQ(st, error_status_ok);
    sec_rgy_site_close(s, &st);
    sec_rgy_site_bind(uc("ncacn_ip_tcp:127.0.0.1"), nullptr, &s, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_FALSE(sec_rgy_site_is_readonly(s));
    // Room for two, so that a surplus replica would show in n.
    rs_replica_item_t items[2];
    unsigned32 n = 0, total = 0;
    uuid_t marker{};
    sec_rgy_replist_read(s, &marker, 2, &n, &total, items, &st);
    ASSERT_EQ(st, error_status_ok);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(str(items[0].rep_name), "/subsys/dce/sec/h1");
    EXPECT_TRUE(items[0].master);
    // With no other replica to catch up, the master alone is already consistent.
    EXPECT_TRUE(sec_rgy_wait_until_consistent(s, &st));
    sec_rgy_site_close(s, &st);
}

} // namespace
