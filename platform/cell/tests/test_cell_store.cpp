// The cell store through dcecell, the endpoint map inquiries over it, and faults.
#include "../../dce/tests/rpc/peer.h"

#include <cell/endpoint.h>
#include <cell/store.h>
#include <dce/dce_clock.h>
#include <dce/rpc.h>
#include <dce/rpc_fault.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

namespace {

using uc = unsigned_char_p_t;
// These tests start the built program itself instead of copying a kept store, because what it
// creates, prints and refuses is the subject here.
const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string fixture = std::string(DCEHOST_TEST_DIR) + "/tests/fixtures/small.cell";

// `code` is the exit status as `peer::wait` reports it, and `out` is the output that `peer::rest`
// collected.
struct run_result {
    int code;
    std::string out;
};

// The arguments go in without the program name, which is put in front here; `args` is a copy, so
// the caller's list stays as it was. No installation is passed either: the program works on the
// one the environment names, so a `temp_dcelocal` must be alive around each call. The output is
// collected before the exit status is asked for.
run_result run(std::vector<std::string> args)
{
    args.insert(args.begin(), dcecell);
    peer p(args);
    std::string out = p.rest();
    return {p.wait(), out};
}

// A file that cannot be opened gives "" and no error, so a wrong path shows up as a failed
// comparison in the caller.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The dump is compared byte for byte with the fixture, so small.cell has to stay in the exact form
// and order that `dump` prints: a comment or a record out of place there fails this test. The
// second half edits the same store with one-record commands and compares the whole dump again,
// which also shows that nothing else moved.
TEST(Dcecell, CreateDumpsBackIdenticallyAndEdits)
{
    temp_dcelocal local;
    auto r = run({"create", fixture});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(run({"dump"}).out, file_text(fixture));
    EXPECT_EQ(run({"create", fixture}).code, 1); // never over an existing cell

    EXPECT_EQ(run({"add", "fault", "rpc_ep_register", "all", "0x16c9a0d1", "1.5"}).code, 0);
    EXPECT_EQ(run({"remove", "endpoint", "5bc45f35-2652-11cd-8b09-08002b3c98dd,1.3"}).code, 0);
    EXPECT_EQ(run({"remove", "fault", "rpc_mgmt_inq_stats"}).code, 0);
    // The expected text is cut from the fixture, not written out. Everything from the removed
    // endpoint line to the end goes, which takes the rpc_mgmt_inq_stats fault with it, and the
    // added fault is put on the end. This holds only while that endpoint is the last record kept
    // before the faults; records added to the fixture after it would be cut from `want` as well.
    std::string want = file_text(fixture);
    want = want.substr(0, want.find("endpoint 5bc45f35-2652-11cd-8b09-08002b3c98dd,1.3"));
    want += "fault rpc_ep_register all 0x16c9a0d1 1.5\n";
    EXPECT_EQ(run({"dump"}).out, want);
}

// Two dumps of one cell compare: a cell loaded from a dump dumps the same text, every
// record kind in one order (by kind, then name) whatever order the entries were made in.
TEST(Dcecell, DumpLoadDumpGivesTheSameText)
{
    const std::string made_out_of_order = std::string(DCEHOST_TEST_DIR) + "/tests/fixtures/namespace_order.cell";
    temp_dcelocal first;
    auto r = run({"create", made_out_of_order});
    ASSERT_EQ(r.code, 0) << r.out;
    std::string dumped = run({"dump"}).out;
    // The copy sits in the first installation, which outlives the inner block, so the second one
    // can still read it.
    const std::string copy = first.dir() + "/dumped.cell";
    // The stream is a temporary that closes at the end of the statement, so the text is complete
    // on disk before the next dcecell reads it.
    std::ofstream(copy) << dumped;
    std::string again;
    {
        // The inner block gives the dump an empty installation to load into; `create` refuses to
        // work over an existing cell. Both runs must stay inside the block, while this
        // installation is the current one.
        temp_dcelocal second;
        r = run({"create", copy});
        ASSERT_EQ(r.code, 0) << r.out;
        again = run({"dump"}).out;
    }
    EXPECT_EQ(again, dumped);
    // entries by name within their kind; a parent comes before its children
    EXPECT_LT(dumped.find("nsdir /.:/apps\n"), dumped.find("nsdir /.:/srv\n"));
    // A parent sorts first because its name is a prefix of the child's: /.:/srv comes before
    // /.:/srv/sub.
    EXPECT_LT(dumped.find("nsdir /.:/srv\n"), dumped.find("nsdir /.:/srv/sub\n"));
    // The full name decides, not the last part: beta under /.:/apps comes before alpha under
    // /.:/srv.
    EXPECT_LT(dumped.find("nsobject /.:/apps/beta\n"), dumped.find("nsobject /.:/srv/alpha\n"));
    // an attribute's values keep their order
    EXPECT_LT(dumped.find("RPC_Group 2f2e2e2e2f632f7372762f616c706861"),
              dumped.find("RPC_Group 2f2e2e2e2f632f617070732f62657461"));
    EXPECT_NE(dumped.find("nstime /.:/srv/zeta 2026-01-02-03:04:06.000 2026-01-02-03:04:07.000\n"), std::string::npos);
}

// Adds a directory, an object and a link to that object, then takes them out again. The final dump
// must equal the one taken before, so a removal that left something visible behind would show.
TEST(Dcecell, NamespaceRecordsAreRemovedAsTheyAreAdded)
{
    temp_dcelocal local;
    ASSERT_EQ(run({"create", fixture}).code, 0);
    std::string before = run({"dump"}).out;
    // The order matters: the directory comes first because the other two live in it, and the
    // object comes before the link that names it. Each row holds the words that follow `add`; the
    // first two, kind and name, are also what `remove` needs.
    const std::vector<std::vector<std::string>> records = {
        {"nsdir", "/.:/dir"},
        {"nsobject", "/.:/dir/obj"},
        {"nslink", "/.:/dir/link", "/.:/dir/obj"},
    };
    for (const auto &r : records) {
        std::vector<std::string> add = {"add"};
        add.insert(add.end(), r.begin(), r.end());
        ASSERT_EQ(run(add).code, 0) << r[1];
    }
    std::string added = run({"dump"}).out;
    for (const char *line : {"nsdir /.:/dir\n", "nsobject /.:/dir/obj\n", "nslink /.:/dir/link /.:/dir/obj\n"})
        EXPECT_NE(added.find(line), std::string::npos) << line;

    // a directory with entries stays until they are gone
    EXPECT_EQ(run({"remove", "nsdir", "/.:/dir"}).code, 1);
    // Walks the rows backwards, link, object, directory, so that the directory is empty when its
    // turn comes. Going forwards would meet the refusal checked just above.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        auto r = run({"remove", (*it)[0], (*it)[1]});
        EXPECT_EQ(r.code, 0) << (*it)[1] << ": " << r.out;
    }
    EXPECT_EQ(run({"dump"}).out, before);
}

// Each bad record must make `create` exit with 1 and leave no cell that `dump` could read. The
// last part then checks one complaint word for word.
TEST(Dcecell, BadRecordsAreRefusedWithTheirLine)
{
    temp_dcelocal local;
    // Each row breaks one rule in an otherwise plausible record. The first bad interface has 11
    // digits in the last group of its uuid where 12 belong, the second gives version 1 without a
    // minor number. Call numbers start at 1 or are `all`, a status needs its 0x, and a call name
    // may not hold a space even inside quotes.
    struct {
        std::string line, error;
    } cases[] = {
        {"nonsense 1 2", "unknown record \"nonsense\""},
        {"endpoint 4c878280-5000-0000-0d00-02871400000,1.0 - ncadg_ip_udp:127.0.0.1[1]", "bad interface"},
        {"endpoint 4c878280-5000-0000-0d00-028714000000,1 - ncadg_ip_udp:127.0.0.1[1]", "bad interface"},
        {"endpoint 4c878280-5000-0000-0d00-028714000000,1.0 xyz ncadg_ip_udp:127.0.0.1[1]", "bad object uuid"},
        {"endpoint 4c878280-5000-0000-0d00-028714000000,1.0 - nocolon", "bad string binding"},
        {"fault rpc_x 0 0x16c9a016 0", "bad call number"},
        {"fault rpc_x all 16c9a016 0", "bad status"},
        {"fault rpc_x all 0x16c9a016 -1", "bad delay"},
        {"fault \"rpc x\" all 0x16c9a016 0", "bad call name"},
        {"fault rpc_x all \"0x1 0", "unterminated quote"},
    };
    for (auto &c : cases) {
        std::string path = local.dir() + "/bad.cell";
        // The bad record is on the third line, after a comment and a blank line. The file is
        // rewritten for each case and closed at the end of the statement, before dcecell starts.
        std::ofstream(path) << "# comment\n\n" << c.line << "\n";
        peer p({dcecell, "create", path});
        EXPECT_EQ(p.wait(), 1) << c.line;
        // nothing is left behind
        EXPECT_NE(run({"dump"}).code, 0) << c.line;
    }
    // the message names the file and line
    std::string path = local.dir() + "/bad.cell";
    // Here the bad record is on the second line, which is the 2 in the message expected below.
    std::ofstream(path) << "# comment\nfault rpc_x all 16c9a016 0\n";
    // The child is started by hand so that its standard error alone goes into the pipe and can be
    // compared exactly.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        execl(dcecell.c_str(), dcecell.c_str(), "create", path.c_str(), (char *)nullptr);
        // Reached only when the exec fails; `_exit` keeps the forked copy of the test program from
        // running on or going through its exit handlers.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the pipe and would hang.
    close(fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(err, "dcecell: " + path + ":2: bad status \"16c9a016\"\n");
}

// The daemons of a host that start together each make the host's store (and the cell's
// store) when it is not there yet: every one of them must find it usable at once.
// A store made before logins that ran out were removed by their expiry: opening it for
// writing adds the index, and the search for the oldest logins goes through it.
TEST(Store, AnOlderLoginTableGetsItsExpiryIndex)
{
    temp_dcelocal local;
    // SQLite creates a missing database file but not its directory, so var/ is made first.
    std::filesystem::create_directories(local.dir() + "/var");
    const std::string path = local.dir() + "/var/dcecell.db";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Builds the login table by hand without an index on `expiration`, with one row to follow
    // through the upgrade: pag 7, expiring at 100.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE login(pag INTEGER PRIMARY KEY, principal TEXT NOT NULL, cell TEXT NOT NULL,"
                           " proof TEXT NOT NULL, certified INTEGER NOT NULL, expiration INTEGER NOT NULL);"
                           "INSERT INTO login VALUES(7, 'alice', '/.../old.cell', 'ab', 0, 100);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The handle is closed before the store opens the file, so the store meets the old table as a
    // new process would.
    sqlite3_close(db);

    std::string err;
    auto s = cell::Store::open(path, true, err);
    ASSERT_TRUE(s) << err;
    // The count query gives one row whether or not the index exists, so `step` succeeds either way
    // and the value, 1 or 0, tells them apart.
    cell::Stmt index(*s, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='login_expiration'");
    ASSERT_TRUE(index.step());
    EXPECT_EQ(index.integer(0), 1);
    // Column 3 of SQLite's query plan is the readable description of a step. It must name the
    // index, and it must not mention a temporary b-tree, which SQLite reports when it sorts the
    // rows separately: the index has to serve both the range and the order.
    cell::Stmt plan(*s, "EXPLAIN QUERY PLAN SELECT pag FROM login WHERE expiration < 200 ORDER BY expiration LIMIT 8");
    std::string details;
    while (plan.step())
        details += plan.text(3) + "\n";
    EXPECT_NE(details.find("login_expiration"), std::string::npos) << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
    // The login that was there before is still there after the upgrade.
    cell::Stmt old(*s, "SELECT pag FROM login");
    ASSERT_TRUE(old.step());
    EXPECT_EQ(old.integer(0), 7);
}

// Eight processes open the same missing store at the same moment and each registers an endpoint in
// it. With four rounds for each of the two layouts, that makes 64 opens, since a race may not show
// in a single round.
TEST(Store, ProcessesMakingAFreshStoreAtOnceAllSucceed)
{
    temp_dcelocal local;
    const std::string path = local.dir() + "/var/dcecell.db";
    const int processes = 8, rounds = 4;
    for (bool two_stores : {false, true})
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with neither store present; otherwise only the first would
            // exercise the creation.
            std::filesystem::remove_all(local.dir() + "/var");
            std::filesystem::remove_all(local.dir() + "/cell");
            // The pipe is a starting gate. Nothing is ever written to it: a child's read returns
            // only when the last write end is closed, so the children are all forked before any of
            // them goes on.
            int gate[2];
            ASSERT_EQ(pipe(gate), 0);
            std::vector<pid_t> children;
            for (int i = 0; i < processes; ++i) {
                pid_t pid = fork();
                if (pid == 0) {
                    // Each child inherits a write end, and while one stays open the gate stays
                    // shut, for this child as well as for the others.
                    close(gate[1]);
                    char c;
                    (void)!read(gate[0], &c, 1); // all start when the gate closes
                    if (two_stores)              // read once per process, at its first store
                        setenv("DCEHOST_CELL_STORE", (local.dir() + "/cell/dcecell.db").c_str(), 1);
                    std::string err;
                    auto s = cell::Store::open(path, true, err);
                    // The rows differ in their port, 2000 to 2007, and in their pid, so each
                    // process writes an entry of its own.
                    cell::EndpointRow row;
                    row.if_uuid = "4c878280-5000-0000-0d00-028714000000";
                    row.vers_major = 1;
                    row.binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(2000 + i) + "]";
                    row.pid = getpid();
                    // If the open failed, the registration is not tried and `err` still holds the
                    // reason for the open.
                    bool ok = s && cell::endpoint_register(*s, {row}, false, err);
                    if (!ok)
                        std::fprintf(stderr, "process %d: %s\n", i, err.c_str());
                    // The child must end here: going on would make it fork children of its own.
                    // `_Exit` also skips the exit handlers and static destructors it inherited
                    // from the test program.
                    std::_Exit(ok ? 0 : 1);
                }
                children.push_back(pid);
            }
            close(gate[0]);
            // This opens the gate, as the children have closed their own copies.
            close(gate[1]);
            int failed = 0;
            for (pid_t pid : children) {
                int ws = 0;
                waitpid(pid, &ws, 0);
                // A child killed by a signal counts as failed too, not only one that exits with
                // another status.
                failed += !(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
            }
            // Checked after the whole round has been reaped, so stopping here leaves no child
            // behind.
            ASSERT_EQ(failed, 0) << (two_stores ? "host and cell store" : "one store") << ", round " << round;
        }
}

// Runs one whole endpoint inquiry and returns an entry per element, string binding and annotation
// with a space between, in the order the inquiry gives them. A null `if_text` or `object` is
// passed on as a null pointer, and the version numbers then play no part. If the inquiry cannot
// begin, the list is empty and `*status` says why; `*status` is the result of the begin call only.
std::vector<std::string> inquire(unsigned32 type, const char *if_text, unsigned16 major, unsigned16 minor,
                                 unsigned32 vers_option, const char *object, unsigned32 *status = nullptr)
{
    rpc_if_id_t id{};
    uuid_t obj{};
    unsigned32 st;
    if (if_text)
        uuid_from_string((const unsigned_char_t *)if_text, &id.uuid, &st);
    id.vers_major = major;
    id.vers_minor = minor;
    if (object)
        uuid_from_string((const unsigned_char_t *)object, &obj, &st);
    rpc_ep_inq_handle_t ctx;
    rpc_mgmt_ep_elt_inq_begin(nullptr, type, if_text ? &id : nullptr, vers_option, object ? &obj : nullptr, &ctx, &st);
    if (status)
        *status = st;
    std::vector<std::string> out;
    if (st != rpc_s_ok)
        return out;
    while (true) {
        rpc_binding_handle_t b;
        unsigned_char_p_t ann, text;
        rpc_if_id_t got;
        rpc_mgmt_ep_elt_inq_next(ctx, &got, &b, nullptr, &ann, &st);
        // The expected end is rpc_s_no_more_elements. Any other status fails the test but still
        // leaves the loop, so an error cannot make it spin.
        if (st != rpc_s_ok) {
            EXPECT_EQ(st, rpc_s_no_more_elements);
            break;
        }
        rpc_binding_to_string_binding(b, &text, &st);
        out.push_back(std::string(reinterpret_cast<char *>(text)) + " " + reinterpret_cast<char *>(ann));
        // Each element brings two strings and a binding that belong to the caller, so they are
        // freed on each pass, after `out` has its own copy of the text.
        rpc_string_free(&text, &st);
        rpc_string_free(&ann, &st);
        rpc_binding_free(&b, &st);
    }
    rpc_mgmt_ep_elt_inq_done(&ctx, &st);
    // Ending the inquiry must also clear the handle.
    EXPECT_EQ(ctx, nullptr);
    return out;
}

TEST(EndpointInquiry, ByInterfaceObjectBothAndVersionOption)
{
    temp_dcelocal local;
    ASSERT_EQ(run({"create", fixture}).code, 0);
    const char *sec = "4c878280-5000-0000-0d00-028714000000", *gda = "257df1c9-c6d3-11ca-8554-08002b1c8f1f",
               *dts = "5bc45f35-2652-11cd-8b09-08002b3c98dd", *gda_obj = "2293230d-dfc4-11ca-a53c-08002b1c8a62";
    using v = std::vector<std::string>;
    // The comparison includes the order of the rows, not just their presence.
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, sec, 1, 0, rpc_c_vers_exact, nullptr),
              (v{"ncacn_ip_tcp:127.0.0.1[4001] security registry", "ncadg_ip_udp:127.0.0.1[4002] security registry"}));
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 2, 0, rpc_c_vers_exact, nullptr),
              (v{"ncadg_ip_udp:127.0.0.1[4004] DTS control"}));
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 1, 0, rpc_c_vers_compatible, nullptr),
              (v{"ncadg_ip_udp:127.0.0.1[4005] DTS control, old"}));
    // The older DTS row is version 1.3. A compatible match wants the same major version and at
    // least the minor one asked for, so 1.0 finds it above and 1.4 finds nothing.
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 1, 4, rpc_c_vers_compatible, nullptr), v{});
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 2, 0, rpc_c_vers_all, nullptr).size(), 2u);
    // Up to 2.0 takes in both 1.3 and 2.0.
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 2, 0, rpc_c_vers_upto, nullptr).size(), 2u);
    // With the major version alone, the 9 is ignored and 1.3 still matches.
    EXPECT_EQ(inquire(rpc_c_ep_match_by_if, dts, 1, 9, rpc_c_vers_major_only, nullptr).size(), 1u);
    EXPECT_EQ(inquire(rpc_c_ep_match_by_both, gda, 1, 0, rpc_c_vers_exact, gda_obj),
              (v{std::string(gda_obj) + "@ncadg_ip_udp:127.0.0.1[4003] gdad"}));
    // The interface is registered, but not with this object: the security uuid merely serves as
    // one that does not fit.
    EXPECT_EQ(inquire(rpc_c_ep_match_by_both, gda, 1, 0, rpc_c_vers_exact, sec), v{});
    EXPECT_EQ(inquire(rpc_c_ep_match_by_obj, nullptr, 0, 0, 0, gda_obj).size(), 1u);
    // The whole map: two security rows, one gdad row and two DTS rows.
    EXPECT_EQ(inquire(rpc_c_ep_all_elts, nullptr, 0, 0, 0, nullptr).size(), 5u);
    unsigned32 st;
    // An unknown inquiry type must be refused when the inquiry begins, as must the unknown version
    // option after it.
    inquire(7, nullptr, 0, 0, 0, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_inquiry_type);
    inquire(rpc_c_ep_match_by_if, sec, 1, 0, 9, nullptr, &st);
    EXPECT_EQ(st, rpc_s_invalid_vers_option);

    // a partial binding resolves through the map; the object picks the gdad row
    rpc_if_rep_t gda_if{};
    uuid_from_string((const unsigned_char_t *)gda, &gda_if.id, &st);
    gda_if.vers = 1;
    rpc_binding_handle_t b;
    // The binding has a protocol and an address but no endpoint, which is what the map has to
    // supply.
    rpc_binding_from_string_binding((uc) "ncadg_ip_udp:127.0.0.1", &b, &st);
    // The only gdad row was registered with an object, so a binding without one finds nothing. The
    // same handle is tried again below once the object is set.
    rpc_ep_resolve_binding(b, &gda_if, &st);
    EXPECT_EQ(st, ept_s_not_registered);
    uuid_t obj;
    uuid_from_string((const unsigned_char_t *)gda_obj, &obj, &st);
    rpc_binding_set_object(b, &obj, &st);
    rpc_ep_resolve_binding(b, &gda_if, &st);
    EXPECT_EQ(st, rpc_s_ok);
    unsigned_char_p_t text;
    rpc_binding_to_string_binding(b, &text, &st);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)), std::string(gda_obj) + "@ncadg_ip_udp:127.0.0.1[4003]");
    rpc_string_free(&text, &st);
    rpc_binding_free(&b, &st);
}

// Faults are added with dcecell in another process while this one keeps calling, so each step also
// checks that a change to the table reaches a running process.
TEST(Faults, AnEntryMakesTheNamedCallFailOrHang)
{
    temp_dcelocal local;
    ASSERT_EQ(run({"create", fixture}).code, 0);
    // the fixture fails the second rpc_mgmt_inq_stats of a process only
    unsigned32 st[4];
    rpc_stats_vector_p_t v = nullptr;
    // The vector is freed after each call, the failing one included, so that `v` can be passed
    // again.
    for (auto &s : st) {
        rpc_mgmt_inq_stats(nullptr, &v, &s);
        rpc_mgmt_stats_vector_free(&v, nullptr);
    }
    EXPECT_EQ(st[0], rpc_s_ok);
    EXPECT_EQ(st[1], rpc_s_comm_failure);
    EXPECT_EQ(st[2], rpc_s_ok);

    // every call, with a status of our choosing
    ASSERT_EQ(run({"add", "fault", "rpc_mgmt_is_server_listening", "all", "0x16c9a0d6", "0"}).code, 0);
    unsigned32 s;
    EXPECT_FALSE(rpc_mgmt_is_server_listening(nullptr, &s));
    EXPECT_EQ(s, ept_s_not_registered);

    // a hang with status 0: the call goes on after the delay (300 s, scaled)
    dce_clock_set_scale(300);
    // At a scale of 300, the 300 seconds of delay last about one real second.
    ASSERT_EQ(run({"add", "fault", "probe_call", "all", "0x00000000", "300"}).code, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dce_fault_check("probe_call", &s), 0);
    auto took = std::chrono::steady_clock::now() - t0;
    // The bound is a little under the expected second, to leave room for rounding.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // the delay was scaled: unscaled it would be 300 s (the bound leaves a loaded machine room)
    EXPECT_LT(took, std::chrono::seconds(30));
    dce_clock_set_scale(1);

    // removed: the call works again
    ASSERT_EQ(run({"remove", "fault", "rpc_mgmt_is_server_listening"}).code, 0);
    rpc_mgmt_is_server_listening(nullptr, &s);
    EXPECT_EQ(s, rpc_s_ok);

    // calls are counted by name, not by where the caller keeps the name
    ASSERT_EQ(run({"add", "fault", "probe_second", "2", "0x16c9a0d6", "0"}).code, 0);
    // One buffer holds each name in turn, so the address stays the same while the text changes.
    // Counted by address, the probe_other call would be the second and would fail; counted by
    // name, the second probe_second call does, which is the third pass.
    char name[32];
    int failed[3];
    const char *order[3] = {"probe_second", "probe_other", "probe_second"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(name, sizeof name, "%s", order[i]);
        failed[i] = dce_fault_check(name, &s);
    }
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    EXPECT_EQ(failed[2], 1);

    // and from more places than the check remembers
    ASSERT_EQ(run({"add", "fault", "probe_many", "5000", "0x16c9a0d6", "0"}).code, 0);
    // The reverse case: 5000 strings with equal text, each at an address of its own. They must add
    // up to one count, so only the 5000th call, index 4999, fails.
    std::vector<std::string> names(5000, "probe_many");
    std::vector<int> hits;
    for (int i = 0; i < 5000; ++i)
        if (dce_fault_check(names[i].c_str(), &s))
            hits.push_back(i);
    EXPECT_EQ(hits, std::vector<int>{4999});
}

// A process that found the table empty checks only the table's generation word until
// it moves: an entry another process adds applies from the next call on, counted
// through the calls made while the table was empty, and so does another
// installation's table once DCELOCAL names it.
TEST(Faults, AnEmptyTableHoldsOnlyUntilItChanges)
{
    temp_dcelocal local;
    const std::string empty = local.dir() + "/empty.cell";
    std::ofstream(empty) << "# no faults\n";
    ASSERT_EQ(run({"create", empty}).code, 0);
    unsigned32 s = 0;
    // These are calls 1 to 3, made while the table is empty. They still count: after the entry for
    // call 5 is added, the next call is the fourth and passes, and the one after it fails.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dce_fault_check("probe_quiet", &s), 0) << i;
    ASSERT_EQ(run({"add", "fault", "probe_quiet", "5", "0x16c9a0d6", "0"}).code, 0);
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 0);
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 1);
    EXPECT_EQ(s, 0x16c9a0d6u);
    // A second entry for the same call takes the place of the first: the new status is seen at
    // once, and a single removal below is enough to make the call work again.
    ASSERT_EQ(run({"add", "fault", "probe_quiet", "all", "0x16c9a0d7", "0"}).code, 0);
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 1);
    EXPECT_EQ(s, 0x16c9a0d7u);
    ASSERT_EQ(run({"remove", "fault", "probe_quiet"}).code, 0);
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 0);

    // another installation, whose table has an entry, and back
    {
        // While `other` lives, its table applies; when the block ends, the first installation is
        // current again.
        temp_dcelocal other;
        ASSERT_EQ(run({"create", fixture}).code, 0);
        rpc_stats_vector_p_t v = nullptr;
        unsigned32 st[2];
        for (auto &one : st) {
            rpc_mgmt_inq_stats(nullptr, &v, &one);
            rpc_mgmt_stats_vector_free(&v, nullptr);
        }
        EXPECT_EQ(st[0], rpc_s_ok);
        EXPECT_EQ(st[1], rpc_s_comm_failure);
    }
    // Back in the first installation, whose entry was removed, the call passes. The entry added
    // next must be seen in turn, so having been away does not leave the process with an outdated
    // answer.
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 0);
    ASSERT_EQ(run({"add", "fault", "probe_quiet", "all", "0x16c9a0d8", "0"}).code, 0);
    EXPECT_EQ(dce_fault_check("probe_quiet", &s), 1);
    EXPECT_EQ(s, 0x16c9a0d8u);
}

// Callers ask for the store's path on every call; it must follow DCELOCAL through every
// way a process changes its environment.
TEST(StorePath, FollowsEveryChangeOfDcelocal)
{
    const char *saved = std::getenv("DCELOCAL");
    // Copied because the text behind `saved` may change or go away once the environment is edited;
    // after this, `saved` only tells whether the variable was set.
    std::string old = saved ? saved : "";
    // putenv puts this very buffer into the environment, so it has to be static and writable. The
    // steps below edit it without any library call: /put/a becomes /put/b by its last character,
    // then /put when the slash before that is overwritten with a terminator.
    static char put_a[] = "DCELOCAL=/put/a";
    const struct {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"set", [] { setenv("DCELOCAL", "/x/one", 1); }},
        {"same length, other text", [] { setenv("DCELOCAL", "/x/two", 1); }},
        {"another variable added", [] { setenv("DCEHOST_TEST_OTHER", "1", 1); }},
        {"unset", [] { unsetenv("DCELOCAL"); }},
        {"another removed and this one added in its place",
         [] {
             // The previous step left DCELOCAL unset, so dropping one variable and adding this one
             // leaves the number of variables unchanged.
             unsetenv("DCEHOST_TEST_OTHER");
             setenv("DCELOCAL", "/x/three", 1);
         }},
        {"a variable before it removed",
         [] {
             // DCELOCAL is taken out and added again after the other variable, so that removing
             // that one shifts it to an earlier place without touching its text.
             unsetenv("DCELOCAL");
             setenv("DCEHOST_TEST_OTHER", "1", 1);
             setenv("DCELOCAL", "/x/four", 1);
             unsetenv("DCEHOST_TEST_OTHER");
         }},
        {"putenv", [] { putenv(put_a); }},
        {"the putenv buffer changed in place", [] { put_a[sizeof put_a - 2] = 'b'; }},
        {"and made shorter", [] { put_a[sizeof put_a - 3] = '\0'; }},
        {"empty", [] { setenv("DCELOCAL", "", 1); }},
        {"set back", [] { setenv("DCELOCAL", "/x/one", 1); }},
    };
    // One object lives through all the steps, so whatever it remembers from an earlier environment
    // is put to the test.
    cell::DefaultPath path;
    for (const auto &step : steps) {
        // Both lookups are made before the change, so that they have an old answer to hold on to;
        // afterwards they must agree with `default_path`.
        path.get();
        cell::thread_default_path();
        step.change();
        EXPECT_EQ(path.get(), cell::default_path()) << step.what;
        EXPECT_EQ(cell::thread_default_path(), cell::default_path()) << step.what;
    }
    // A variable that was not set at the start is removed again, not left behind as an empty one.
    if (saved)
        setenv("DCELOCAL", old.c_str(), 1);
    else
        unsetenv("DCELOCAL");
}

} // namespace
