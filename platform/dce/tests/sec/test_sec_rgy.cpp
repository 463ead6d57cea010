// The registry over a fixture cell: loading and dumping, the store's mode, look-ups by
// name and number, enumeration with cursors, global names, and failures.
#include "rgy_fixture.h"

#include <cell/registry.h>
#include <dce/dce_error.h>
#include <dce/rpc_fault.h>
#include <dce/sec_rgy.h>

#include <sys/stat.h>

#include <cstring>
#include <sstream>

namespace {

using namespace rgy_test;

using Registry = Cell;

// Checks the store from three sides: the text that dump gives, the rows read through cell::Store,
// and the mode of the file itself.
TEST_F(Registry, StoreHoldsOnlySaltedHashesAndIsOwnerOnly)
{
    std::string out;
    ASSERT_EQ(run({"dump"}, &out), 0);
    for (const char *clear : {"wonderland", "builder", "ledger", "gone"})
        EXPECT_EQ(out.find(clear), std::string::npos) << clear;
    EXPECT_NE(out.find("\nprincipal svc/web 2001\n"), std::string::npos);
    EXPECT_NE(out.find("account alice staff none pbkdf2-sha256$"), std::string::npos);
    // the dump reloads into a cell that dumps the same, hashes included
    temp_dcelocal other;
    std::string dumped = local.dir() + "/dumped.cell";
    std::ofstream(dumped) << out;
    ASSERT_EQ(run({"create", dumped}), 0);
    std::string again;
    ASSERT_EQ(run({"dump"}, &again), 0);
    EXPECT_EQ(again, out);

    std::string err;
    // The path names the first cell outright, because the second one, other, is still in scope
    // here.
    auto s = cell::Store::open(local.dir() + "/var/dcecell.db", false, err);
    ASSERT_TRUE(s) << err;
    cell::AccountRow a, b;
    ASSERT_TRUE(cell::account_by_name(*s, "alice", a, err));
    ASSERT_TRUE(cell::account_by_name(*s, "bob", b, err));
    EXPECT_TRUE(cell::password_matches(a.password, "wonderland"));
    // One letter short of the right password: a comparison that stopped at the end of the shorter
    // string would accept this and the empty one below.
    EXPECT_FALSE(cell::password_matches(a.password, "wonderlan"));
    EXPECT_FALSE(cell::password_matches(a.password, ""));
    // Both texts begin with the 14 characters of pbkdf2-sha256$, so the difference has to come in
    // the 36 that follow. The same password hashed twice without a salt would give equal text.
    EXPECT_NE(a.password.substr(0, 50), cell::password_hash("wonderland").substr(0, 50)); // salted

    struct stat st {};
    ASSERT_EQ(stat((local.dir() + "/var/dcecell.db").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left, 0600, lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Loads two more files over the fixture's cell and adds a property, so that the dump holds
// policies, properties, cells and replicas as well as accounts. Creating a cell from that dump
// must give the same text again.
TEST_F(Registry, EveryRegistryRecordDumpsAndReloadsIdentically)
{
    for (const char *f : {"accounts.cell", "replicas.cell"})
        ASSERT_EQ(run({"load", fixture(f)}), 0) << f;
    ASSERT_EQ(run({"add", "property", "min-ticket-lifetime", "600"}), 0);
    std::string out;
    ASSERT_EQ(run({"dump"}, &out), 0);
    // The newlines pin a record's start and end, so that 600 does not match 6000. The last entry,
    // erin's, starts in mid-line because the salted hash before it in the record differs from run
    // to run.
    for (const char *line : {"\npolicy strict 8 7776000 1900000000 0 3\n", "\npolicy - 4 0 0 0 0\n",
                             "\nproperty min-ticket-lifetime 600\n", "\ncell /.../other.cell\n",
                             "\nreplica /subsys/dce/sec/h3 replica 2 0 0 -\n", " /home/erin /bin/sh 0 0 - 3\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    temp_dcelocal other;
    std::string dumped = other.dir() + "/dumped.cell";
    std::ofstream(dumped) << out;
    ASSERT_EQ(run({"create", dumped}), 0);
    std::string again;
    ASSERT_EQ(run({"dump"}, &again), 0);
    EXPECT_EQ(again, out);
}

TEST_F(Registry, BadAccountRecordsAreRefused)
{
    // The account rows that test other fields use svc/web because it is a principal without an
    // account, so a refusal cannot come from a duplicate. A leading = marks a clear password for
    // the tool to hash, which is why plain secret is refused.
    std::vector<std::vector<std::string>> bad = {
        {"account", "nobody", "staff", "none", "=x", "", "/", "/bin/sh", "0", "0", "-"},      // no principal
        {"account", "svc/web", "nogroup", "none", "=x", "", "/", "/bin/sh", "0", "0", "-"},   // no group
        {"account", "svc/web", "staff", "none", "secret", "", "/", "/bin/sh", "0", "0", "-"}, // clear text
        {"account", "svc/web", "staff", "none", "=x", "", "/", "/bin/sh", "0", "0", "locked"},
        {"account", "svc/web", "staff", "none", "=x", "a:b", "/", "/bin/sh", "0", "0", "-"},
        {"principal", "erin", "1001"}, // UNIX id taken
        {"member", "staff", "erin"},
        {"replica", "subsys/dce/sec/h5", "replica", "4", "0", "0", "-"}, // not a name within the cell
        {"replica", "/subsys/dce/sec/h5", "primary", "4", "0", "0", "-"},
        {"cell", "other.cell"},
        {"policy", "none", "8", "0", "0", "0", "4"}, // unknown flag
        {"property", "max-unix-id", "-1"},
    };
    // The rows run in order against one cell. The member row counts on the principal row before it
    // having been refused: if erin had been stored there, adding her to staff could succeed.
    for (auto &r : bad) {
        std::vector<std::string> args{"add"};
        args.insert(args.end(), r.begin(), r.end());
        EXPECT_NE(run(args), 0) << cell::join_words(r);
    }
}

TEST_F(Registry, AccountsAndGroupsByNameAndNumber)
{
    error_status_t st;
    sec_rgy_cursor_t cur;
    sec_rgy_cursor_reset(&cur);
    sec_rgy_unix_passwd_t pw{};
    sec_rgy_unix_getpwnam(h, uc("alicexyz"), 5, &cur, &pw, &st); // only the given length counts
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(str(pw.name), "alice");
    EXPECT_EQ(pw.uid, 1001);
    EXPECT_EQ(pw.gid, 100);
    EXPECT_EQ(pw.oid, 12);
    EXPECT_EQ(str(pw.gecos), "room 12");
    EXPECT_EQ(str(pw.dir), "/home/alice");
    EXPECT_EQ(str(pw.shell), "/bin/sh");
    EXPECT_EQ(str(pw.passwd), "*");

    // The cursor was reset once at the top and is passed on as each call left it, so a look-up by
    // name or number must not depend on its place.
    sec_rgy_unix_getpwuid(h, 1003, &cur, &pw, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(str(pw.name), "carol");
    EXPECT_EQ(pw.gid, 200);

    sec_rgy_unix_getpwuid(h, 2001, &cur, &pw, &st); // a principal without an account
    EXPECT_EQ(st, sec_rgy_object_not_found);
    sec_rgy_unix_getpwnam(h, uc("mallory"), 7, &cur, &pw, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);

    sec_rgy_unix_group_t gr{};
    sec_rgy_member_t members[1];
    signed32 count = 0;
    sec_rgy_unix_getgrnam(h, uc("staff"), 5, 1, &cur, &gr, &count, members, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(gr.gid, 100);
    EXPECT_EQ(count, 2); // the whole count, though room was given for one
    EXPECT_EQ(str(members[0]), "alice");
    EXPECT_EQ(str(gr.members), "alice,bob");
    // With room for no members the array may be null, and the count still tells how many there
    // are.
    sec_rgy_unix_getgrgid(h, 200, 0, &cur, &gr, &count, nullptr, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(str(gr.name), "audit");
    EXPECT_EQ(count, 1);
    sec_rgy_unix_getgrgid(h, 999, 0, &cur, &gr, &count, nullptr, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);

    sec_rgy_pgo_item_t item{};
    sec_rgy_pgo_get_by_name(h, sec_rgy_domain_person, uc("carol"), &cur, &item, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(item.unix_num, 1003);
    EXPECT_EQ(str(item.fullname), "Carol, the auditor");
    EXPECT_EQ(item.id.time_low, 1003u);              // UNIX id in the first word
    // The version sits in the top four bits of this 16-bit field: 0x2000 shifted right by 12 gives
    // 2.
    EXPECT_EQ(item.id.time_hi_and_version >> 12, 2); // version 2
    // carol exists as a person only, so the domain is part of the key and the same name in another
    // domain is not found.
    sec_rgy_pgo_get_by_name(h, sec_rgy_domain_group, uc("carol"), &cur, &item, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);

    sec_rgy_name_t name;
    sec_rgy_pgo_get_by_unix_num(h, sec_rgy_domain_org, uc(""), 12, 0, &cur, &item, name, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(str(name), "none");
    // Number 12 was just found as the organisation none. Numbers belong to their domain too, so no
    // person answers to it.
    sec_rgy_pgo_get_by_unix_num(h, sec_rgy_domain_person, uc(""), 12, 0, &cur, &item, name, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);
}

// A binding answers a repeated look-up from what it read before, until another process
// writes to the store: then the next look-up reads it again.
TEST_F(Registry, LookUpsRepeatedOnABindingSeeAnotherProcessesChanges)
{
    // Each call starts with a new cursor and an empty record, so the binding h is the one thing
    // carried from call to call, and the only place an old answer could come from.
    auto shell_of = [&](bool by_uid, std::string *shell) {
        error_status_t st;
        sec_rgy_cursor_t cur;
        sec_rgy_cursor_reset(&cur);
        sec_rgy_unix_passwd_t pw{};
        if (by_uid)
            sec_rgy_unix_getpwuid(h, 1001, &cur, &pw, &st);
        else
            sec_rgy_unix_getpwnam(h, uc("alice"), 5, &cur, &pw, &st);
        *shell = str(pw.shell);
        return st;
    };
    std::string shell;
    // The passes expect different shells, zsh by name and ksh by uid, so an answer kept from the
    // first pass would show up in the second.
    for (bool by_uid : {false, true}) {
        SCOPED_TRACE(by_uid ? "by uid" : "by name");
        ASSERT_EQ(shell_of(by_uid, &shell), error_status_ok);
        // The repeat gives the binding the chance to answer from what it has already read, which
        // is the state the removal below must break.
        ASSERT_EQ(shell_of(by_uid, &shell), error_status_ok);
        EXPECT_EQ(shell, "/bin/sh");
        ASSERT_EQ(run({"remove", "account", "alice"}), 0);
        EXPECT_EQ(shell_of(by_uid, &shell), sec_rgy_object_not_found);
        ASSERT_EQ(run({"add", "account", "alice", "staff", "none", "=wonderland", "room 12", "/home/alice",
                       by_uid ? "/bin/ksh" : "/bin/zsh", "1700000000", "0", "-"}),
                  0);
        EXPECT_EQ(shell_of(by_uid, &shell), error_status_ok);
        EXPECT_EQ(shell, by_uid ? "/bin/ksh" : "/bin/zsh");
        // put back as the fixture has it, for the other pass
        ASSERT_EQ(run({"remove", "account", "alice"}), 0);
        ASSERT_EQ(run({"add", "account", "alice", "staff", "none", "=wonderland", "room 12", "/home/alice", "/bin/sh",
                       "1700000000", "0", "-"}),
                  0);
    }
}

TEST_F(Registry, EnumerationWithCursorsAndScope)
{
    auto walk = [&](sec_rgy_domain_t d, const char *scope) {
        std::vector<std::string> names;
        sec_rgy_cursor_t cur;
        sec_rgy_cursor_reset(&cur);
        error_status_t st;
        // The bound lies well above the five people of the cell. A walk that never ended would
        // leave the loop with st still ok and fail the check after it.
        for (int i = 0; i < 20; ++i) {
            sec_rgy_pgo_item_t item{};
            sec_rgy_name_t name;
            sec_rgy_pgo_get_next(h, d, uc(scope), &cur, &item, name, &st);
            if (st != error_status_ok)
                break;
            names.push_back(str(name));
        }
        EXPECT_EQ(st, sec_rgy_no_more_entries);
        return names;
    };
    EXPECT_EQ(walk(sec_rgy_domain_person, ""), (std::vector<std::string>{"alice", "bob", "carol", "svc/web", "dave"}));
    EXPECT_EQ(walk(sec_rgy_domain_person, "svc"), (std::vector<std::string>{"svc/web"}));
    // A scope matches whole parts of a name: svc finds svc/web, but sv finds nothing. An empty
    // result is an ordinary end of the walk, not an error.
    EXPECT_EQ(walk(sec_rgy_domain_person, "sv"), (std::vector<std::string>{}));
    // A null scope means the whole domain, as the empty string does.
    EXPECT_EQ(walk(sec_rgy_domain_group, nullptr), (std::vector<std::string>{"staff", "audit"}));

    // a walk goes on from where the cursor stands, past entries removed meanwhile
    sec_rgy_cursor_t cur;
    sec_rgy_cursor_reset(&cur);
    error_status_t st;
    sec_rgy_pgo_item_t item{};
    sec_rgy_name_t name;
    sec_rgy_pgo_get_next(h, sec_rgy_domain_person, nullptr, &cur, &item, name, &st);
    ASSERT_EQ(str(name), "alice");
    // bob is the entry the cursor would give next. With him gone the walk must move on to carol,
    // neither failing nor starting over at alice.
    ASSERT_EQ(run({"remove", "principal", "bob"}), 0);
    sec_rgy_pgo_get_next(h, sec_rgy_domain_person, nullptr, &cur, &item, name, &st);
    EXPECT_EQ(str(name), "carol");
}

TEST_F(Registry, GlobalNamesSplitIntoCellAndPrincipal)
{
    // A name may carry the full cell name, the local prefix /.: or no cell at all. The last two
    // must come back with the local cell's full name filled in.
    struct {
        const char *global, *cell, *princ;
        error_status_t status; // with the principal's id asked for
    } cases[] = {
        {"/.../test.cell/alice", "/.../test.cell", "alice", error_status_ok},
        {"/.:/svc/web", "/.../test.cell", "svc/web", error_status_ok},
        {"carol", "/.../test.cell", "carol", error_status_ok},
        {"/.:/mallory", "/.../test.cell", "mallory", sec_rgy_object_not_found},
        {"/.../other.cell/alice", "/.../other.cell", "alice", sec_rgy_object_not_found},
    };
    for (auto &c : cases) {
        sec_rgy_name_t cell, princ;
        uuid_t cell_id, princ_id;
        error_status_t st;
        // The split is checked even for the rows that end in sec_rgy_object_not_found, so both
        // names must be filled in although an id could not be found.
        sec_id_parse_name(h, uc(c.global), cell, &cell_id, princ, &princ_id, &st);
        EXPECT_EQ(st, c.status) << c.global;
        EXPECT_EQ(str(cell), c.cell) << c.global;
        EXPECT_EQ(str(princ), c.princ) << c.global;
        // Null for both ids asks for the split alone, so names that were not found above, such as
        // /.../other.cell/alice, must now give ok.
        sec_id_parse_name(h, uc(c.global), cell, nullptr, princ, nullptr, &st);
        EXPECT_EQ(st, error_status_ok) << c.global; // splitting alone never fails
    }
    sec_rgy_name_t cell, princ;
    uuid_t princ_id;
    error_status_t st;
    // The ids are asked for one by one: a null cell id does not stop the principal's from being
    // looked up.
    sec_id_parse_name(h, uc("alice"), cell, nullptr, princ, &princ_id, &st);
    EXPECT_EQ(princ_id.time_low, 1001u);
}

TEST_F(Registry, SitesOfOtherCellsAndFaultsAreUnavailable)
{
    error_status_t st;
    sec_rgy_handle_t other = nullptr;
    // The cell's name, a server below it and the empty string must all lead to the local cell.
    for (const char *site : {"/.../test.cell", "/.../test.cell/subsys/dce/sec/h1", ""}) {
        sec_rgy_site_open(uc(site), &other, &st);
        EXPECT_EQ(st, error_status_ok) << site;
        sec_rgy_site_close(other, &st);
    }
    sec_rgy_site_open(uc("/.../other.cell"), &other, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);
    // other was last set by an open that succeeded, so null here shows that a failed open clears
    // the handle.
    EXPECT_EQ(other, nullptr);
    // test.cellar begins with test.cell, so comparing only the leading characters would take it
    // for the local cell. After the cell's name there must be a slash or the end.
    sec_rgy_site_open(uc("/.../test.cellar"), &other, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);

    // The record names a single call, so getpwnam starts to fail on the open binding while
    // getpwuid on the same binding goes on working.
    ASSERT_EQ(run({"add", "fault", "sec_rgy_unix_getpwnam", "all", "0x1712207b", "0"}), 0);
    // the fault table is reread when the store changes
    sec_rgy_cursor_t cur;
    sec_rgy_unix_passwd_t pw{};
    sec_rgy_unix_getpwnam(h, uc("alice"), 5, &cur, &pw, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);
    sec_rgy_unix_getpwuid(h, 1001, &cur, &pw, &st);
    EXPECT_EQ(st, error_status_ok);

    temp_dcelocal empty; // a cell without a store
    // The configuration names the same cell as before, so the open below fails for want of a store
    // and not because the cell is a foreign one.
    std::ofstream(empty.dir() + "/dce_cf.db") << "cellname /.../test.cell\n";
    sec_rgy_site_open(uc("/.:"), &other, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);
}

} // namespace
