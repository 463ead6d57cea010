// The control queries against the stand-in cdsd, advertiser (the clerk's interface) and
// dtsd, in a sandbox over a fixture cell: values from the cell, counters that namespace
// writes move, bindings remade after a restart, the DTS roles, the binding file and the
// endpoint map, and a daemon that hangs.
#include "cds_queries.h"
#include "control_stubs.h"
#include "dts_bindings.h"
#include "dts_queries.h"
#include "query_hooks.h"

#include "../../../../platform/dce/tests/rpc/peer.h"
#include "../../../../platform/cell/tests/fixture_store.h"

#include <dce/sec_login.h>
#include <sandbox/sandbox_test.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <thread>

namespace {

using clk = std::chrono::steady_clock;
using uc = unsigned_char_p_t;

// DCELOCAL must be set, since a std::string cannot be built from the null pointer that getenv
// gives for a missing variable. The tests therefore come here only after their sandbox check.
std::string dcelocal() { return std::getenv("DCELOCAL"); }

// Runs dcecell with these arguments and waits for it to end, so a change to the cell is complete
// before the next query. The list is taken by value because the program's path is put in front of
// it.
int cell_tool(std::vector<std::string> args)
{
    args.insert(args.begin(), std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell");
    peer p(args);
    p.rest();
    return p.wait();
}

// The fixture cell, its configuration, and the agent's zone.
void make_cell()
{
    std::ofstream(dcelocal() + "/dce_cf.db") << "cellname /.../test.cell\nhostname hosts/h1\n";
    // An ASSERT_ in a helper needs a void function and leaves only that helper, not the test that
    // called it.
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_TEST_DIR) + "/tests/control.cell"), 0);
    // Expected texts such as "2026-12-01-09:00:00.000" hold only in this zone, so it is set before
    // any query turns a time into local text.
    setenv("TZ", "UTC0", 1);
    tzset();
}

std::vector<std::string> start(const char *daemon) { return {dcelocal() + "/bin/" + daemon}; }

// Waits until the daemon's control interface is in the endpoint map.
bool registered(rpc_if_handle_t ifs)
{
    // A daemon registers some time after its process starts, so this polls every 50 ms and gives
    // up after 30 s. Callers assert the result, because a query sent too early would fail for want
    // of an endpoint.
    for (auto until = clk::now() + std::chrono::seconds(30); clk::now() < until;) {
        rpc_binding_handle_t b = nullptr;
        unsigned32 st;
        get_binding_handle(&b, ifs, &st);
        if (b)
            rpc_binding_free(&b, &st);
        if (st == rpc_s_ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Matches any part of any line. The lines come from take_trace, which empties the store, so a
// caller that looks for two texts must keep the vector and not call take_trace twice.
bool traced(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// The cached bindings are globals and outlive a test. An empty slot is skipped, and the slot is
// null afterwards whatever the free reported, so that the next query has to find the daemon again.
void free_slot(rpc_binding_handle_t *b)
{
    unsigned32 st;
    if (*b)
        rpc_binding_free(b, &st);
    *b = nullptr;
}

TEST(CdsControl, ServerAndClerkAnswerFromTheCellAndACachedBindingSurvivesARestart)
{
    // Outside the sandbox the test only starts itself again inside it and returns. Whatever needs
    // DCELOCAL, a daemon or the cell has to stay below this check.
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    // Held by pointer because the test ends and restarts cdsd midway, while cdsadv runs through to
    // the end.
    auto cdsd = std::make_unique<peer>(start("cdsd"));
    peer cdsadv(start("cdsadv"));
    ASSERT_TRUE(registered(DNScpServer_v1_0_c_ifspec));
    ASSERT_TRUE(registered(DNScpClerk_v1_0_c_ifspec));

    CdsSvrRec svr{};
    unsigned32 st;
    // Each call fetches the one attribute its index names and leaves the other fields alone, so
    // the record fills up over the ten calls. Index 9 is read_ops and 10 is write_ops, which the
    // later single calls rely on.
    for (int i = 1; i <= 10; ++i) {
        get_cdscp_show_server_attrs(&svr, i, &hbServer, &st);
        EXPECT_EQ(st, rpc_s_ok) << i;
    }
    EXPECT_STREQ(svr.up_time, "2026-12-01-09:00:00.000");
    // 300 s is 3,000,000,000 units, more than a signed 32-bit word can hold, so the division has
    // to come before any narrowing to that size.
    EXPECT_EQ(svr.max_skew_time, 300); // seconds, from 100 ns units
    // A count of 4294967301 (2^32 + 5), for example, would also show as 5.
    EXPECT_EQ(svr.read_ops, 5u);       // a 64-bit counter shows its low word
    EXPECT_EQ(svr.write_ops, 40u);
    EXPECT_EQ(svr.skulk_initd, 3u);
    EXPECT_EQ(svr.child_upd_fails, 8u);
    EXPECT_EQ(svr.sec_fails, 0u); // a counter the cell does not hold

    CdsClerksRec clerk{};
    for (int i = 1; i <= 6; ++i) {
        get_cdscp_show_clerk_attrs(&clerk, nullptr, 0, i, &hbClerk, &st);
        EXPECT_EQ(st, rpc_s_ok) << i;
    }
    EXPECT_EQ(clerk.auth_fails, 1u);
    EXPECT_EQ(clerk.cache_bypasses, 2u);
    EXPECT_EQ(clerk.cache_hits, 30u);
    EXPECT_EQ(clerk.misc_ops, 9u);
    EXPECT_EQ(clerk.read_ops, 40u);
    EXPECT_EQ(clerk.write_ops, 7u);
    char up[50];
    // Index 0 is the up time, which goes to the text buffer and not to the record, so the record
    // may be null here. The counters, 1 to 6, are the reverse: a record, with no buffer and size
    // 0.
    get_cdscp_show_clerk_attrs(nullptr, up, sizeof up, 0, &hbClerk, &st);
    EXPECT_STREQ(up, "2026-12-01-10:00:00.000");

    // The table must start zeroed, because the query replaces the rows it finds there. The rows
    // belong to the caller, who releases them with std::free; the same table is passed again
    // below, when cdsd is gone.
    RowTableHdr<ClhRow> chs{};
    get_cdscp_show_ch_attrs(&chs, &hbServer, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(chs.row_count, 2);
    EXPECT_STREQ(chs.rows[0].ch_name, "/.../test.cell/h1_ch");
    EXPECT_EQ(chs.rows[0].read_ops, 100u);
    EXPECT_EQ(chs.rows[0].write_ops, 50u);
    EXPECT_EQ(chs.rows[0].disable_counts, 2u);
    EXPECT_STREQ(chs.rows[1].ch_name, "/.../test.cell/h2_ch");
    EXPECT_EQ(chs.rows[1].data_corrupts, 1u);

    RowTableHdr<CachedClhRow> cached{};
    get_cdscp_show_cached_ch_attrs(&cached, &hbClerk, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(cached.row_count, 1);
    EXPECT_STREQ(cached.rows[0].ch_name, "/.../test.cell/h1_ch");
    EXPECT_STREQ(cached.rows[0].up_time, "2026-12-01-10:00:01.000");
    EXPECT_EQ(cached.rows[0].read_ops, 5u);
    EXPECT_EQ(cached.rows[0].write_ops, 6u);
    EXPECT_EQ(cached.rows[0].misc_ops, 4u);

    // a namespace write moves the write counters
    ASSERT_EQ(cell_tool({"add", "nsobject", "/.:/hosts/h1/obj"}), 0);
    // One namespace write is counted on both sides: the server's write_ops goes from 40 to 41 and
    // the clerk's from 7 to 8.
    get_cdscp_show_server_attrs(&svr, 10, &hbServer, &st);
    EXPECT_EQ(svr.write_ops, 41u);
    get_cdscp_show_clerk_attrs(&clerk, nullptr, 0, 6, &hbClerk, &st);
    EXPECT_EQ(clerk.write_ops, 8u);

    // cdsd restarted (a new endpoint): the cached binding fails once and is remade
    take_trace();
    // The old process has to end before the new one starts. Assigning the new peer directly would
    // start the second cdsd while the first was still running.
    cdsd.reset();
    cdsd = std::make_unique<peer>(start("cdsd"));
    ASSERT_TRUE(registered(DNScpServer_v1_0_c_ifspec));
    // hbServer still holds the binding to the process that has ended, so this query goes through
    // the failed call, the new binding and the retry. The first failure must not reach the trace
    // as a failed query.
    get_cdscp_show_server_attrs(&svr, 9, &hbServer, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_FALSE(traced(take_trace(), "dnscp_server failed"));

    // cdsd gone: the failure comes back, and the table keeps one "Unavailable" row
    EXPECT_EQ(cdsd->stop(SIGTERM), 0);
    // A marker the cell does not hold: finding it again after the failed query shows that the
    // field was left alone and not set to zero.
    svr.read_ops = 12345;
    get_cdscp_show_server_attrs(&svr, 9, &hbServer, &st);
    EXPECT_NE(st, rpc_s_ok);
    EXPECT_EQ(svr.read_ops, 12345u);
    get_cdscp_show_ch_attrs(&chs, &hbServer, &st);
    EXPECT_NE(st, rpc_s_ok);
    ASSERT_EQ(chs.row_count, 1);
    EXPECT_STREQ(chs.rows[0].ch_name, "Unavailable");
    EXPECT_TRUE(traced(take_trace(), "get_binding_handle failed!"));

    // The rows are the test's to release, and both cached bindings are dropped because they would
    // otherwise stay in the globals.
    std::free(chs.rows);
    std::free(cached.rows);
    free_slot(&hbServer);
    free_slot(&hbClerk);
}

TEST(CdsControl, AHungDaemonCostsAQueryAtMostTwoTimeOuts)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    peer cdsadv(start("cdsadv"));
    ASSERT_TRUE(registered(DNScpClerk_v1_0_c_ifspec));
    CdsClerksRec clerk{};
    unsigned32 st;
    // This query, made while the daemon still answers, leaves a working binding in hbClerk. The
    // next one therefore starts from a cached binding and takes the longest path: a wait on it,
    // then a wait on the retry.
    get_cdscp_show_clerk_attrs(&clerk, nullptr, 0, 5, &hbClerk, &st);
    ASSERT_EQ(st, rpc_s_ok);
    cdsadv.pause();
    auto t0 = clk::now();
    get_cdscp_show_clerk_attrs(&clerk, nullptr, 0, 5, &hbClerk, &st);
    // EXPECT and not ASSERT, since an early return here would leave the daemon stopped. The two
    // waits come to about 4 s, well under the limit of 12 s checked next.
    EXPECT_EQ(st, rpc_s_comm_failure);
    // two waits of the 2 s time-out, with room for a loaded machine
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(12));
    // The same process goes on with its old endpoint, so the query after this shows that a
    // time-out leaves hbClerk in a state from which the next call recovers.
    cdsadv.signal(SIGCONT);
    get_cdscp_show_clerk_attrs(&clerk, nullptr, 0, 5, &hbClerk, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(clerk.read_ops, 40u);
    free_slot(&hbClerk);
}

// The agent's login, which the DTS binding carries.
void log_in()
{
    // The steps depend on their order: the identity is set up, then validated with its key, and
    // only a validated login can become the process's context. A test calls this before its first
    // DTS query, as the binding made there carries that login.
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    ASSERT_TRUE(sec_login_setup_identity(uc("cellmib"), sec_login_no_flags, &lc, &st)) << std::hex << st;
    sec_passwd_rec_t pw{};
    // The key type tells the runtime which member of the union to read, so it must match the
    // member set on the next line.
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = uc("agentpw");
    ASSERT_TRUE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) << std::hex << st;
    sec_login_set_context(lc, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_login_release_context(&lc, &st); // the runtime keeps its own copy
}

// The running dtsd takes these values from the cell, so a change shows in the next query without a
// restart. Code and value are passed as text, as dcecell's arguments.
void set_attr(const char *code, const char *value)
{
    ASSERT_EQ(cell_tool({"add", "control", "dtsd", "attr", code, value}), 0);
}

TEST(DtsControl, RolesTimeoutsCountersAndKnownServers)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    log_in();
    peer dtsd(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    // Held to the end of the test, because the queries and the closing free_slot of hbTime all
    // have to run under it.
    DtsBindingLock lock;
    unsigned32 st;

    // clerk, local server, global server
    std::int32_t type = -1;
    // type starts at -1, which is none of the query's results, so a query that wrote nothing would
    // be noticed.
    get_dtscp_server_type(&type, &hbTime, "test.cell", "h1", &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(type, 4);
    // With 0 in attribute 11 the daemon calls itself a server, and the query must then ask the
    // cell profile which kind. While there is no profile it still writes a type, 3, but returns
    // the lookup's failure in st.
    set_attr("11", "0");
    get_dtscp_server_type(&type, &hbTime, "test.cell", "h1", &st);
    EXPECT_EQ(type, 3) << "no cell profile";
    EXPECT_NE(st, rpc_s_ok);
    rpc_if_id_t nil{};
    // Adding the first element also creates the profile. Its member is another entity, so the
    // lookup now succeeds without finding this host's dts-entity and the answer is 1, a local
    // server.
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, uc("/.../test.cell/cell-profile"), &nil, rpc_c_ns_syntax_default,
                           uc("/.../test.cell/hosts/h1/other-entity"), 0, uc(""), &st);
    ASSERT_EQ(st, rpc_s_ok);
    get_dtscp_server_type(&type, &hbTime, "test.cell", "h1", &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(type, 1);
    // Now the host's own dts-entity is a member, and the same query gives 2, a global server.
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, uc("/.../test.cell/cell-profile"), &nil, rpc_c_ns_syntax_default,
                           uc("/.../test.cell/hosts/h1/dts-entity"), 0, uc(""), &st);
    ASSERT_EQ(st, rpc_s_ok);
    get_dtscp_server_type(&type, &hbTime, "test.cell", "h1", &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(type, 2);

    DtsSvrRec svr{};
    struct {
        const char *value;
        std::int32_t role;
    } roles[] = {{"1", 3}, {"2", 2}, {"0", 1}};
    // The daemon's codes are not the record's: its 0 is courier (1), its 1 noncourier (3) and its
    // 2 backup (2). No expected role is 0, so the placeholder of a failed query cannot pass for an
    // answer.
    for (const auto &r : roles) {
        set_attr("13", r.value);
        get_dtscp_courier_role(&svr, &hbTime, &st);
        EXPECT_EQ(st, rpc_s_ok);
        EXPECT_EQ(svr.courier_role, r.role) << r.value;
    }

    DtsEntityRec ent{};
    get_dtscp_current_time(ent.curr_time, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    // The clock runs, so only the length can be checked: ten characters of date, a hyphen and
    // twelve of time with milliseconds make 23. A zone or an inaccuracy in the text would make it
    // longer.
    EXPECT_EQ(std::string(ent.curr_time).size(), 23u) << ent.curr_time;
    get_dtscp_local_set_timeout(&ent, &hbTime, &st);
    EXPECT_STREQ(ent.local_to, "0-00:00:07.000I0.000");
    get_dtscp_global_set_timeout(&ent, &hbTime, &st);
    EXPECT_STREQ(ent.global_to, "0-00:00:15.000I0.000");

    get_dtscp_show_all_counters(&ent, nullptr, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(ent.local_not_intersects, 10u);
    EXPECT_EQ(ent.sync_cmpltd, 140u);
    // Still zero from the initialisation, since the server record was passed as null in the call
    // above.
    EXPECT_EQ(svr.no_globals, 0u); // not asked for
    get_dtscp_show_all_counters(nullptr, &svr, &hbTime, &st);
    EXPECT_EQ(svr.no_globals, 80u);
    EXPECT_EQ(svr.provider_errors, 191u); // the low 32 bits

    RowTableHdr<DtsKnownSvrRow> known{};
    get_dtscp_servers(&known, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    // Three local servers (ts1, ts2 and one with a name of 80 letters), then the global gs1 and
    // gs2.
    ASSERT_EQ(known.row_count, 5);
    // k points into the table's own rows, so it must not be used after the next get_dtscp_servers,
    // which rebuilds them.
    const DtsKnownSvrRow *k = known.rows;
    EXPECT_STREQ(k[0].svr_name, "ts1");
    EXPECT_STREQ(k[0].last_polled, "2026-12-01-10:00:00.000+00:00I0.000");
    EXPECT_STREQ(k[0].last_obs_skew, "0-00:00:02.500I0.000");
    EXPECT_STREQ(k[0].used_in_last_sync, "TRUE");
    EXPECT_EQ(k[0].proto, 3);
    EXPECT_STREQ(k[0].proto_string, "UDP/IP");
    EXPECT_STREQ(k[1].last_obs_time, "Not applicable");
    EXPECT_STREQ(k[1].last_obs_skew, "Not applicable");
    EXPECT_EQ(k[1].proto, 0);
    EXPECT_STREQ(k[1].proto_string, "Unknown");
    // The name of 80 characters is cut to 63, which leaves room for the ending null in 64 bytes.
    EXPECT_EQ(std::string(k[2].svr_name), std::string(63, 'a'));
    EXPECT_STREQ(k[2].last_polled, "Not applicable");
    EXPECT_STREQ(k[3].svr_name, "gs1");
    EXPECT_STREQ(k[4].proto_string, "IEEE 802.3");

    // a daemon that knows no servers: one row of "Not applicable"
    for (const std::string &n : {std::string("ts1"), std::string("ts2"), std::string(80, 'a')})
        ASSERT_EQ(cell_tool({"remove", "dtsserver", "local", n}), 0);
    // The cell knows each server by its full name, so the long one was removed by all its 80
    // letters and not by the 63 the table shows.
    for (const char *n : {"gs1", "gs2"})
        ASSERT_EQ(cell_tool({"remove", "dtsserver", "global", n}), 0);
    get_dtscp_servers(&known, &hbTime, &st);
    ASSERT_EQ(known.row_count, 1);
    EXPECT_STREQ(known.rows[0].svr_name, "Not applicable");
    EXPECT_STREQ(known.rows[0].used_in_last_sync, "Not applicable");
    EXPECT_EQ(known.rows[0].proto, 0);
    std::free(known.rows);
    free_slot(&hbTime);
}

TEST(DtsControl, BindingFileOrEndpointMapAndAStaleBinding)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    log_in();
    auto dtsd = std::make_unique<peer>(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    DtsBindingLock lock;
    unsigned32 st;
    DtsSvrRec svr{};
    const std::string file = get_binding_file_name();
    std::string written;
    {
        // The block closes the reader before the file is written again below. Only the first line
        // is kept, as that is the binding the query should choose.
        std::ifstream in(file);
        std::getline(in, written);
    }
    ASSERT_FALSE(written.empty());

    // the file's first binding is used, without the endpoint map: its entries are gone
    ASSERT_EQ(cell_tool({"remove", "endpoint", time_control::if_text}), 0);
    // The daemon's own binding comes first and one with a different endpoint second, so an answer
    // shows that the order of the file is respected. The temporary stream is closed at the end of
    // the statement, which puts the text in the file before the query reads it.
    std::ofstream(file) << written << "\nncadg_ip_udp:127.0.0.1[9]\n";
    take_trace();
    get_dtscp_courier_role(&svr, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(svr.courier_role, 3);

    // no file, nothing in the map: the map's failure
    free_slot(&hbTime);
    unlink(file.c_str());
    get_dtscp_courier_role(&svr, &hbTime, &st);
    EXPECT_EQ(st, ept_s_not_registered);
    // The 3 from the query before is gone: this query sets its placeholder first, unlike the
    // server attribute query above, which leaves its field alone when it fails.
    EXPECT_EQ(svr.courier_role, 0);
    auto lines = take_trace();
    EXPECT_TRUE(traced(lines, "dts_read_bindings: status=291283038; count=0!!!")) << lines.size();
    EXPECT_TRUE(traced(lines, "rpc_ep_resolve_binding: status="));

    // a restart registers it again and writes the file: a damaged file falls back to the map
    dtsd.reset();
    dtsd = std::make_unique<peer>(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    // Written only after the wait, because the daemon writes this file itself when it starts and
    // could otherwise replace the damaged text.
    std::ofstream(file) << "not a binding\n";
    get_dtscp_courier_role(&svr, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    // The unreadable file leaves its line in the trace, although the query as a whole succeeds
    // through the endpoint map.
    EXPECT_TRUE(traced(take_trace(), "dts_read_bindings: status="));

    // restarted again: the cached binding is stale, freed and made afresh in one query
    dtsd.reset();
    dtsd = std::make_unique<peer>(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    // hbTime was made for the process that has just ended. One query has to fail on it, free it
    // and bind to the new dtsd, with no line about a failure in the trace.
    get_dtscp_courier_role(&svr, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_FALSE(traced(take_trace(), "failed"));

    // stopped: the known-server table stays as it was and the failure comes back
    RowTableHdr<DtsKnownSvrRow> known{};
    get_dtscp_servers(&known, &hbTime, &st);
    ASSERT_EQ(known.row_count, 5);
    EXPECT_EQ(dtsd->stop(SIGTERM), 0);
    // With the file gone as well, the retry finds no daemon by either way.
    unlink(file.c_str());
    get_dtscp_servers(&known, &hbTime, &st);
    EXPECT_NE(st, rpc_s_ok);
    // A failed binding leaves the five old rows in place, where the clearinghouse query replaces
    // its table with one "Unavailable" row.
    EXPECT_EQ(known.row_count, 5);
    std::free(known.rows);
    free_slot(&hbTime);
}

// Every operation of time_control through its client stub against the stand-in dtsd,
// in an order that walks its entity through its states.
TEST(DtsControl, EveryOperationAnswers)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    log_in();
    peer dtsd(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    DtsBindingLock lock;
    unsigned32 st;
    // The steps below call the client stubs directly, so they have no query around them to bind or
    // to retry.
    get_time_binding_handle(&hbTime, time_control_v2_0_c_ifspec, true, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // A copy of the handle's value, good only while hbTime is neither freed nor made again. No
    // query may therefore run between here and the free_slot at the end.
    handle_t b = hbTime;

    // The value's type is taken from the attribute code, so a setting built here has the type the
    // daemon expects. The step that wants a wrong type overwrites it afterwards.
    auto attr = [](std::int32_t code, std::int32_t value) {
        DtsAttrSetting s{};
        s.which.attribute = code;
        s.value.type = GetAttrType(code);
        s.value.u.value = value;
        return s;
    };
    auto shown = [&](std::int32_t code, DtsAttrValue &v) {
        v = DtsAttrValue{};
        v.type = GetAttrType(code);
        DtsStatusBlock sb{};
        error_status_t rs;
        // Two results come back: rs says whether the call itself worked, and the status block
        // holds the daemon's answer, which is 1 when it accepts the request. Only the latter is
        // returned, so a step can also expect a refusal.
        ShowAttrCmd(b, &code, &v, &sb, &rs);
        EXPECT_EQ(rs, rpc_s_ok);
        return sb.status;
    };
    DtsEntityStatus status{};
    DtsCharacteristics chars{};
    DtsAttrValue value{};
    const std::int32_t zero = 0, server = 0;
    utc_t now;
    utc_gettime(&now);
    // An all-zero time stands for "no synchronisation yet" when compared with last_sync.
    const utc_t never{};

    struct Step {
        const char *what;
        std::function<void(DtsStatusBlock *, error_status_t *)> call;
        std::uint32_t want; // the daemon's status
        std::function<void()> check;
    };
    auto none = [] {};
    // The order of the steps is part of the test, as each starts in the state the one before left.
    // The entity is on as a clerk, becomes a server and a clerk again, is turned off and deleted,
    // then created as a server and enabled. A step added or moved changes what the following ones
    // should expect.
    const Step steps[] = {
        {"create while it exists", [&](auto sb, auto rs) { CreateCmd(b, &server, sb, rs); }, dts_s_entity_exists, none},
        {"delete while on", [&](auto sb, auto rs) { DeleteCmd(b, sb, rs); }, dts_s_wrong_state, none},
        {"enable while on", [&](auto sb, auto rs) { EnableCmd(b, &zero, sb, rs); }, dts_s_wrong_state, none},
        {"synchronize", [&](auto sb, auto rs) { SynchronizeCmd(b, &zero, sb, rs); }, 1, none},
        {"status", [&](auto sb, auto rs) { ShowAllStatusCmd(b, &status, sb, rs); }, 1,
         [&] {
             EXPECT_EQ(status.state, dts_state_on);
             // Only the one accepted synchronize is counted, and it has also set last_sync to
             // something other than zero.
             EXPECT_EQ(status.syncs, 1);
             EXPECT_NE(std::memcmp(&status.last_sync, &never, sizeof never), 0);
         }},
        {"advertise a clerk", [&](auto sb, auto rs) { AdvertiseCmd(b, sb, rs); }, dts_s_wrong_state, none},
        {"set the type to server",
         [&](auto sb, auto rs) {
             // 0 makes the entity a server. The advertise before this was refused for a clerk, and
             // the one after it is accepted.
             DtsAttrSetting s = attr(time_control::attr_server_type, 0);
             SetAttrCmd(b, &s, sb, rs);
         },
         1,
         [&] {
             EXPECT_EQ(shown(time_control::attr_server_type, value), 1u);
             EXPECT_EQ(value.u.value, 0);
         }},
        {"advertise a server", [&](auto sb, auto rs) { AdvertiseCmd(b, sb, rs); }, 1, none},
        {"a new epoch",
         [&](auto sb, auto rs) {
             DtsChange c{};
             c.epoch = 3;
             ChangeCmd(b, &c, sb, rs);
         },
         1, none},
        {"characteristics", [&](auto sb, auto rs) { ShowAllCharsCmd(b, &chars, sb, rs); }, 1,
         [&] {
             char text[64];
             ASSERT_EQ(utc_ascreltime(text, sizeof text, &chars.times[4]), 0); // attribute 8
             EXPECT_STREQ(text, "0-00:00:07.000I0.000");
             EXPECT_EQ(chars.values[3], 0);  // attribute 11
             EXPECT_EQ(chars.values[4], 1);  // attribute 13, from the cell
             // Depends on the advertise two steps earlier, as the epoch of 3 below depends on the
             // step just before.
             EXPECT_EQ(chars.values[10], 1); // advertised
             EXPECT_EQ(chars.epoch, 3);
         }},
        {"unadvertise", [&](auto sb, auto rs) { UnadvertiseCmd(b, sb, rs); }, 1, none},
        {"unadvertise again", [&](auto sb, auto rs) { UnadvertiseCmd(b, sb, rs); }, dts_s_wrong_state, none},
        {"a value of the wrong type",
         [&](auto sb, auto rs) {
             DtsAttrSetting s = attr(time_control::attr_local_set_timeout, 5);
             // Replaces the matching type that attr chose, so the daemon has a mismatch to refuse.
             s.value.type = dts_vt_int;
             SetAttrCmd(b, &s, sb, rs);
         },
         dts_s_wrong_value_type, none},
        {"the clock is not set: time attribute",
         [&](auto sb, auto rs) {
             DtsAttrSetting s = attr(time_control::attr_current_time, 0);
             // The time takes the place of the integer attr put in the same union. The daemon
             // refuses this and the next two steps, so the test does not move the machine's clock.
             s.value.u.time = now;
             SetAttrCmd(b, &s, sb, rs);
         },
         dts_s_clock_not_set, none},
        {"the clock is not set: update", [&](auto sb, auto rs) { UpdateCmd(b, &now, sb, rs); }, dts_s_clock_not_set,
         none},
        {"the clock is not set: change with a time",
         [&](auto sb, auto rs) {
             DtsChange c{4, 1, now};
             ChangeCmd(b, &c, sb, rs);
         },
         dts_s_clock_not_set, none},
        {"the type back to its default",
         [&](auto sb, auto rs) {
             DtsAttrSelector which{0, time_control::attr_server_type};
             SetDefaultCmd(b, &which, sb, rs);
         },
         1,
         [&] {
             EXPECT_EQ(shown(time_control::attr_server_type, value), 1u);
             // The default is 1, a clerk, so the 0 set earlier has been undone.
             EXPECT_EQ(value.u.value, 1);
         }},
        {"disable", [&](auto sb, auto rs) { DisableCmd(b, sb, rs); }, 1, none},
        {"synchronize while off", [&](auto sb, auto rs) { SynchronizeCmd(b, &zero, sb, rs); }, dts_s_wrong_state, none},
        {"disable while off", [&](auto sb, auto rs) { DisableCmd(b, sb, rs); }, dts_s_wrong_state, none},
        {"delete", [&](auto sb, auto rs) { DeleteCmd(b, sb, rs); }, 1,
         [&] { EXPECT_EQ(shown(time_control::attr_courier_role, value), dts_s_no_entity); }},
        {"status of none", [&](auto sb, auto rs) { ShowAllStatusCmd(b, &status, sb, rs); }, dts_s_no_entity, none},
        {"enable none", [&](auto sb, auto rs) { EnableCmd(b, &zero, sb, rs); }, dts_s_no_entity, none},
        {"create a server", [&](auto sb, auto rs) { CreateCmd(b, &server, sb, rs); }, 1,
         [&] {
             EXPECT_EQ(shown(time_control::attr_server_type, value), 1u);
             // The new entity has the type given to CreateCmd, 0, and not the default of 1 seen
             // before.
             EXPECT_EQ(value.u.value, 0);
         }},
        {"status of the new one", [&](auto sb, auto rs) { ShowAllStatusCmd(b, &status, sb, rs); }, 1,
         [&] {
             EXPECT_EQ(status.state, dts_state_off);
             // Nothing carries over from the deleted entity, whose count was 1: the new one is
             // off, with no synchronisation and a zero time.
             EXPECT_EQ(status.syncs, 0);
             EXPECT_EQ(std::memcmp(&status.last_sync, &never, sizeof never), 0);
         }},
        {"enable", [&](auto sb, auto rs) { EnableCmd(b, &zero, sb, rs); }, 1, none},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        DtsStatusBlock sb{};
        // Starts as a failure, since rpc_s_ok is 0 and a stub that never wrote its status would
        // otherwise pass.
        error_status_t rs = 1;
        step.call(&sb, &rs);
        // A call that did not get through ends the test, because the steps after it count on its
        // effect. The check comes last, as it reads what the call stored in the shared status,
        // chars and value.
        ASSERT_EQ(rs, rpc_s_ok);
        EXPECT_EQ(sb.status, step.want) << std::hex << sb.status;
        step.check();
    }
    free_slot(&hbTime);
}

// The daemon's side of the binding file: this process's own bindings written in place of
// dtsd's, never through a link; removed, the agent finds dtsd through the endpoint map.
TEST(DtsControl, BindingFileWrittenAndRemoved)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    log_in();
    peer dtsd(start("dtsd"));
    ASSERT_TRUE(registered(time_control_v2_0_c_ifspec));
    const std::string file = get_binding_file_name();
    auto content = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string daemons = content();
    ASSERT_FALSE(daemons.empty());

    unsigned32 st;
    dts_write_bindings(&st);
    // Without an endpoint this process has no bindings to write, and the file must keep the
    // daemon's text rather than be emptied.
    EXPECT_EQ(st, rpc_s_no_bindings) << "not a server yet";
    EXPECT_EQ(content(), daemons);
    // Gives this process an endpoint, and so a binding to write. It is not entered in the endpoint
    // map, so the agent's lookup there still leads to dtsd.
    rpc_server_use_protseq(uc("ncacn_ip_tcp"), 5, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_vector_p_t mine = nullptr;
    rpc_server_inq_bindings(&mine, &st);
    ASSERT_EQ(st, rpc_s_ok);
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(mine->binding_h[0], &text, &st);
    // Copied before the runtime's string is freed, as it is compared with the file's content much
    // later.
    std::string mine_text = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    rpc_binding_vector_free(&mine, &st);

    // a link planted at the file's name is replaced, its target untouched
    const std::string elsewhere = dcelocal() + "/elsewhere";
    std::ofstream(elsewhere) << "keep\n";
    // symlink fails when the name exists, so the daemon's file has to go first.
    unlink(file.c_str());
    ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
    dts_write_bindings(&st);
    ASSERT_EQ(st, rpc_s_ok);
    struct stat sb {};
    // lstat looks at the name itself. stat would follow a link that was still there and report its
    // target as a regular file.
    ASSERT_EQ(lstat(file.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    EXPECT_EQ(sb.st_uid, 0u);
    EXPECT_EQ(sb.st_gid, 0u);
    {
        std::ifstream in(elsewhere);
        std::string kept;
        std::getline(in, kept);
        EXPECT_EQ(kept, "keep");
    }
    rpc_binding_vector_p_t read = nullptr;
    dts_read_bindings(&read, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // One protocol sequence gave one binding, so a count of 1 also shows that none of the daemon's
    // lines were kept.
    ASSERT_EQ(read->count, 1u);
    rpc_binding_to_string_binding(read->binding_h[0], &text, &st);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), mine_text);
    rpc_string_free(&text, &st);
    rpc_binding_vector_free(&read, &st);

    // no directory to write in
    const std::string dir = dcelocal() + "/var/adm/time";
    // Moving the directory away makes the write fail and keeps the file in it, which is back in
    // place after the second rename.
    ASSERT_EQ(rename(dir.c_str(), (dir + ".away").c_str()), 0);
    dts_write_bindings(&st);
    EXPECT_EQ(st, dts_s_binding_file_unwritable);
    ASSERT_EQ(rename((dir + ".away").c_str(), dir.c_str()), 0);

    // removed: the agent's query finds dtsd through the endpoint map
    EXPECT_EQ(dts_remove_bindings_file(), 0);
    // The second removal finds no file and reports -1.
    EXPECT_EQ(dts_remove_bindings_file(), -1);
    dts_read_bindings(&read, &st);
    EXPECT_EQ(st, dts_s_no_binding_file);
    // On failure the vector pointer is null, so there is nothing to free.
    EXPECT_EQ(read, nullptr);
    // Taken only here, since nothing above uses hbTime or makes a query.
    DtsBindingLock lock;
    DtsSvrRec svr{};
    get_dtscp_courier_role(&svr, &hbTime, &st);
    EXPECT_EQ(st, rpc_s_ok);
    EXPECT_EQ(svr.courier_role, 3);
    free_slot(&hbTime);
}

} // namespace
