// Accounts over a fixture cell: look-ups and enumeration, members and project lists,
// cursors that lose their place, password changes and the policies they obey.
#include "rgy_fixture.h"
#include "rgy_login.h"

#include <cell/registry.h>
#include <dce/dce_error.h>

#include <functional>

namespace {

using namespace rgy_test;

// Puts accounts.cell on top of registry.cell, which adds erin, admin, the strict organisation and
// the project groups that the tests below count on.
class Accounts : public Cell {
  protected:
    Accounts() : Cell({"registry.cell", "accounts.cell"}) {}

    // The key is zeroed and each copy stops one byte short of its field, so a name that is too
    // long is cut but still ends in a null. A part left empty matches anything: alice with no
    // group finds her account in staff.
    sec_rgy_login_name_t key(const char *p, const char *g = "", const char *o = "")
    {
        sec_rgy_login_name_t n{};
        std::strncpy(reinterpret_cast<char *>(n.pname), p, sizeof n.pname - 1);
        std::strncpy(reinterpret_cast<char *>(n.gname), g, sizeof n.gname - 1);
        std::strncpy(reinterpret_cast<char *>(n.oname), o, sizeof n.oname - 1);
        return n;
    }
    // Resets a cursor of its own for each call, so the result is the first account that matches
    // the key and not the one after an earlier result.
    error_status_t lookup(const char *p, sec_rgy_login_name_t &result, sec_rgy_acct_user_t &user,
                          sec_rgy_acct_admin_t &admin, sec_rgy_unix_sid_t &unix_sid, const char *g = "")
    {
        sec_rgy_login_name_t k = key(p, g);
        sec_rgy_cursor_t cur;
        sec_rgy_cursor_reset(&cur);
        sec_rgy_sid_t sid;
        sec_rgy_acct_key_t parts;
        error_status_t st;
        sec_rgy_acct_lookup(h, &k, &cur, &result, &sid, &unix_sid, &parts, &user, &admin, &st);
        return st;
    }
};

TEST_F(Accounts, LookupByPrincipalGivesTheAccountsParts)
{
    sec_rgy_login_name_t n;
    sec_rgy_acct_user_t u;
    sec_rgy_acct_admin_t a;
    sec_rgy_unix_sid_t ids;
    ASSERT_EQ(lookup("alice", n, u, a, ids), error_status_ok);
    EXPECT_EQ(str(n.pname), "alice");
    EXPECT_EQ(str(n.gname), "staff");
    EXPECT_EQ(str(n.oname), "none");
    EXPECT_EQ(ids.person, 1001);
    EXPECT_EQ(ids.group, 100);
    EXPECT_EQ(ids.org, 12);
    EXPECT_EQ(str(u.gecos), "room 12");
    EXPECT_EQ(str(u.homedir), "/home/alice");
    EXPECT_EQ(u.passwd_dtm, 1700000000);
    EXPECT_EQ(u.passwd_version, 1u);
    EXPECT_EQ(u.flags & sec_rgy_acct_user_passwd_valid, sec_rgy_acct_user_passwd_valid);
    EXPECT_EQ(str(u.passwd), "*"); // never the stored hash
    EXPECT_EQ(a.expiration_date, 0);

    ASSERT_EQ(lookup("bob", n, u, a, ids), error_status_ok);
    EXPECT_EQ(u.flags & sec_rgy_acct_user_passwd_valid, 0u); // must change
    EXPECT_EQ(a.expiration_date, 0x7fffffff);                // beyond 2038: the latest time the field holds
    ASSERT_EQ(lookup("erin", n, u, a, ids), error_status_ok);
    EXPECT_EQ(u.passwd_version, 3u);
    EXPECT_EQ(str(n.oname), "strict");

    // The two statuses must stay apart: a principal that does not exist is an error in the key,
    // while an existing one with no matching account is a search that came to its end.
    struct {
        const char *name, *group;
        error_status_t status;
    } misses[] = {
        {"mallory", "", sec_rgy_object_not_found},   // no such principal
        {"svc/web", "", sec_rgy_no_more_entries},    // a principal without an account
        {"alice", "audit", sec_rgy_no_more_entries}, // not in that group
    };
    for (auto &m : misses)
        EXPECT_EQ(lookup(m.name, n, u, a, ids, m.group), m.status) << m.name << " " << m.group;
}

TEST_F(Accounts, EnumerationWalksEveryAccountOnceAndEnds)
{
    for (const char *org : {"", "strict"}) {
        // With the principal and group left empty, the key selects by organisation alone, or
        // selects every account when that is empty too.
        sec_rgy_login_name_t k = key("", "", org), n;
        sec_rgy_cursor_t cur;
        sec_rgy_cursor_reset(&cur);
        std::vector<std::string> names;
        error_status_t st;
        for (int i = 0; i < 20; ++i) {
            // A caller may pass null for the parts it does not want; here only the login name is
            // filled in.
            sec_rgy_acct_lookup(h, &k, &cur, &n, nullptr, nullptr, nullptr, nullptr, nullptr, &st);
            if (st != error_status_ok)
                break;
            names.push_back(str(n.pname));
        }
        EXPECT_EQ(st, sec_rgy_no_more_entries);
        std::vector<std::string> want{"alice", "bob", "carol", "dave", "admin", "erin"};
        // The first character of org is null in the first pass, which expects all six accounts.
        // svc/web is not among them, being a principal without an account.
        EXPECT_EQ(names, *org ? std::vector<std::string>{"erin"} : want);
    }
}

TEST_F(Accounts, MembersAndProjectListsComeInPieces)
{
    sec_rgy_cursor_t cur;
    sec_rgy_cursor_reset(&cur);
    sec_rgy_member_t names[1];
    signed32 supplied = 0, total = 0;
    error_status_t st;
    std::vector<std::string> got;
    // With room for one name, staff takes three calls: alice, bob, then the end with nothing more
    // to give. The total stays 2 on each call that succeeds, whatever the piece holds.
    for (int i = 0; i < 5; ++i) {
        sec_rgy_pgo_get_members(h, sec_rgy_domain_group, uc("staff"), &cur, 1, names, &supplied, &total, &st);
        if (st != error_status_ok)
            break;
        EXPECT_EQ(total, 2);
        for (int j = 0; j < supplied; ++j)
            got.push_back(str(names[j]));
    }
    EXPECT_EQ(st, sec_rgy_no_more_entries);
    EXPECT_EQ(got, (std::vector<std::string>{"alice", "bob"}));

    // an empty group is found, with no members; people have no members at all
    sec_rgy_cursor_reset(&cur);
    sec_rgy_pgo_get_members(h, sec_rgy_domain_group, uc("empty"), &cur, 1, names, &supplied, &total, &st);
    EXPECT_EQ(st, error_status_ok);
    EXPECT_EQ(total, 0);
    sec_rgy_cursor_reset(&cur);
    sec_rgy_pgo_get_members(h, sec_rgy_domain_person, uc("alice"), &cur, 1, names, &supplied, &total, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);

    // alice's projects: staff, proj-a, proj-b, two at a time; the end is told with the last
    sec_rgy_login_name_t alice = key("alice");
    sec_rgy_cursor_reset(&cur);
    signed32 gids[2], count = 0;
    uuid_t ids[2];
    sec_rgy_acct_get_projlist(h, &alice, &cur, 2, &supplied, ids, gids, &count, &st);
    EXPECT_EQ(st, error_status_ok);
    ASSERT_EQ(supplied, 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(gids[0], 100);
    EXPECT_EQ(gids[1], 301);
    EXPECT_EQ(ids[1].time_low, 301u);
    // The third project and the end come in one call, unlike members, whose end takes a call of
    // its own. A caller that stops on the status before it reads supplied would lose the last
    // project.
    sec_rgy_acct_get_projlist(h, &alice, &cur, 2, &supplied, ids, gids, &count, &st);
    EXPECT_EQ(st, sec_rgy_no_more_entries);
    ASSERT_EQ(supplied, 1);
    EXPECT_EQ(gids[0], 302);

    sec_rgy_login_name_t erin = key("erin"), nobody = key("mallory");
    sec_rgy_cursor_reset(&cur);
    sec_rgy_acct_get_projlist(h, &erin, &cur, 2, &supplied, ids, gids, &count, &st);
    EXPECT_EQ(st, sec_rgy_no_more_entries); // no projects
    EXPECT_EQ(supplied, 0);
    sec_rgy_cursor_reset(&cur);
    // An unknown principal differs from an account without projects: erin gave an ordinary end
    // with nothing supplied, this one is an error.
    sec_rgy_acct_get_projlist(h, &nobody, &cur, 2, &supplied, ids, gids, &count, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);
}

// One enumeration as its callers walk it: one name per step, the status of the step.
struct Walker {
    // Also used as the last part of the test's name, where googletest takes only letters, digits
    // and underscores.
    const char *what;
    std::function<error_status_t(sec_rgy_handle_t, sec_rgy_cursor_t &, std::string &)> step;
    // The names in the order the walk gives them, since the test compares the whole list and not
    // just its contents.
    std::vector<std::string> all;
};

// The test picks an entry by index without a check, so the range given to INSTANTIATE_TEST_SUITE_P
// must match the number of entries here: a fifth walker needs Range(0, 5).
std::vector<Walker> walkers()
{
    return {
        {"groups",
         [](sec_rgy_handle_t h, sec_rgy_cursor_t &c, std::string &name) {
             sec_rgy_pgo_item_t item;
             sec_rgy_name_t n;
             error_status_t st;
             sec_rgy_pgo_get_next(h, sec_rgy_domain_group, uc(""), &c, &item, n, &st);
             name = st == error_status_ok ? str(n) : "";
             return st;
         },
         {"staff", "audit", "acct-admin", "proj-a", "proj-b", "empty"}},
        {"accounts",
         [](sec_rgy_handle_t h, sec_rgy_cursor_t &c, std::string &name) {
             sec_rgy_login_name_t k{}, n{};
             error_status_t st;
             sec_rgy_acct_lookup(h, &k, &c, &n, nullptr, nullptr, nullptr, nullptr, nullptr, &st);
             name = st == error_status_ok ? str(n.pname) : "";
             return st;
         },
         {"alice", "bob", "carol", "dave", "admin", "erin"}},
        {"members",
         [](sec_rgy_handle_t h, sec_rgy_cursor_t &c, std::string &name) {
             sec_rgy_member_t m[1];
             signed32 supplied = 0, total = 0;
             error_status_t st;
             sec_rgy_pgo_get_members(h, sec_rgy_domain_group, uc("staff"), &c, 1, m, &supplied, &total, &st);
             // A successful step may supply nothing, as for an empty group, and then m[0] holds no
             // name to read.
             name = st == error_status_ok && supplied == 1 ? str(m[0]) : "";
             return st;
         },
         {"alice", "bob"}},
        {"projects",
         [](sec_rgy_handle_t h, sec_rgy_cursor_t &c, std::string &name) {
             sec_rgy_login_name_t k{};
             std::strcpy(reinterpret_cast<char *>(k.pname), "alice");
             signed32 gid = 0, supplied = 0, count = 0;
             error_status_t st;
             sec_rgy_acct_get_projlist(h, &k, &c, 1, &supplied, nullptr, &gid, &count, &st);
             name = supplied == 1 ? std::to_string(gid) : "";
             // The last project arrives together with sec_rgy_no_more_entries. Turning that into
             // ok makes this walk look like the others, where a name always comes with ok; a step
             // that supplies nothing keeps its status.
             return st == sec_rgy_no_more_entries && supplied == 1 ? error_status_ok : st;
         },
         {"100", "301", "302"}},
    };
}

// The parameter is an index into walkers(), so one test body covers all the kinds of enumeration.
class LostCursor : public Accounts, public ::testing::WithParamInterface<int> {};

// Every cursor that has a place loses it while the switch is on, so the second step of
// a walk fails; the cursor stays lost until reset, and a caller that resets and skips
// past what it already has ends with every entry once.
TEST_P(LostCursor, ResetAndSkipRecoversTheWalk)
{
    Walker w = walkers()[GetParam()];
    // Switched on before the first step, which still succeeds because a reset cursor has no place
    // to lose. That is why exactly one name has been collected when the loss is seen.
    ASSERT_EQ(run({"add", "fault", "sec_rgy_cursor_lost", "all", "0x1712207a", "0"}), 0);
    sec_rgy_cursor_t cur;
    sec_rgy_cursor_reset(&cur);
    std::vector<std::string> got;
    std::string name;
    int losses = 0;
    // The longest walk takes eight turns: one name, the loss, five more names and the end. The
    // bound only stops a walk that would go round for ever.
    for (int i = 0; i < 30; ++i) {
        error_status_t st = w.step(h, cur, name);
        if (st == sec_rgy_object_not_found) {
            ++losses;
            ASSERT_EQ(got.size(), 1u) << w.what;
            // The switch goes off before the next step, so the failure that follows can only come
            // from the cursor itself having stayed lost.
            ASSERT_EQ(run({"remove", "fault", "sec_rgy_cursor_lost"}), 0);
            EXPECT_EQ(w.step(h, cur, name), sec_rgy_object_not_found) << w.what << ": still lost";
            sec_rgy_cursor_reset(&cur);
            // Steps from the start until the last name kept comes by again, so the next turn of
            // the outer loop gives the one after it. This needs names that are unique within a
            // walk and come in the same order after a reset.
            for (std::string skipped; skipped != got.back();)
                ASSERT_EQ(w.step(h, cur, skipped), error_status_ok) << w.what;
            continue;
        }
        if (st != error_status_ok)
            break;
        if (!name.empty())
            got.push_back(name);
        // The end of the projects came with the last one, which step reported as ok, so this walk
        // stops by count instead of asking again.
        if (w.what == std::string("projects") && got.size() == w.all.size())
            break;
    }
    // Without this check the test would also pass if the fault never took effect and the walk
    // simply ran through.
    EXPECT_EQ(losses, 1) << w.what;
    EXPECT_EQ(got, w.all) << w.what;
}

INSTANTIATE_TEST_SUITE_P(Walks, LostCursor, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(walkers()[i.param].what); });

TEST_F(Accounts, PasswordChangesAreCheckedStoredHashedAndSeenByTheNextLogin)
{
    error_status_t st;
    sec_login_handle_t alice = login("alice", "wonderland", &st);
    ASSERT_NE(alice, nullptr) << std::hex << st;
    sec_login_handle_t admin = login("admin", "adminpw", &st);
    ASSERT_NE(admin, nullptr) << std::hex << st;

    // The rows run in order and build on each other: the last one fails only because alice's
    // password was changed two rows earlier. For erin, Ab-12 meets the registry's minimum of 4 but
    // not the 8 of strict, while the two rows after it are long enough and fail on their
    // characters.
    struct {
        const char *what;
        sec_login_handle_t caller;
        const char *caller_pw, *target, *new_pw;
        error_status_t status;
    } cases[] = {
        {"wrong key of the caller", alice, "wonderlan", "alice", "looking-glass", sec_rgy_passwd_invalid},
        {"another's password", alice, "wonderland", "bob", "taken-over", sec_rgy_not_authorized},
        {"no such account", admin, "adminpw", "svc/web", "whatever", sec_rgy_object_not_found},
        {"shorter than the registry allows", alice, "wonderland", "alice", "abc", sec_rgy_passwd_too_short},
        {"shorter than the org allows", admin, "adminpw", "erin", "Ab-12", sec_rgy_passwd_too_short},
        {"letters and digits only", admin, "adminpw", "erin", "Abcdefgh12", sec_rgy_passwd_non_alpha},
        {"blanks only", admin, "adminpw", "erin", "          ", sec_rgy_passwd_spaces},
        {"own password", alice, "wonderland", "alice", "looking-glass", error_status_ok},
        {"by the administrator", admin, "adminpw", "bob", "new-builder", error_status_ok},
        {"the caller's key before its change", alice, "wonderland", "alice", "through-it", sec_rgy_passwd_invalid},
    };
    for (auto &c : cases) {
        unsigned32 version = 0;
        EXPECT_EQ(change_password(c.caller, c.caller_pw, c.target, c.new_pw, &version), c.status) << c.what;
        if (c.status == error_status_ok) {
            // Both accounts started at version 1. alice had refused attempts before her change, so
            // a 2 here also shows that those did not count.
            EXPECT_EQ(version, 2u) << c.what;
        }
    }

    // the next logins see the new passwords; bob no longer has to change his
    for (auto [who, old_pw, new_pw] :
         {std::tuple{"alice", "wonderland", "looking-glass"}, std::tuple{"bob", "builder", "new-builder"}}) {
        sec_login_handle_t c = login(who, old_pw, &st);
        EXPECT_EQ(c, nullptr) << who;
        EXPECT_EQ(st, sec_rgy_passwd_invalid) << who;
        c = nullptr;
        // Logs in step by step instead of through login(), because the reset flag comes only from
        // the validate call.
        sec_login_setup_identity(uc(who), sec_login_no_flags, &c, &st);
        ASSERT_EQ(st, error_status_ok);
        std::string pw = new_pw;
        sec_passwd_rec_t rec = plain(pw);
        // Starts as true so that the check below sees the call clear it. bob's account was marked
        // for a password change, and the administrator's new password must have lifted that.
        boolean32 reset = 1;
        sec_login_auth_src_t src;
        EXPECT_TRUE(sec_login_validate_identity(c, &rec, &reset, &src, &st)) << who << std::hex << st;
        EXPECT_FALSE(reset) << who;
        sec_login_purge_context(&c, &st);
    }

    // the store holds hashes only
    std::string dump;
    ASSERT_EQ(run({"dump"}, &dump), 0);
    for (const char *clear : {"looking-glass", "new-builder"})
        EXPECT_EQ(dump.find(clear), std::string::npos) << clear;

    // an unauthenticated update binding may change nothing
    sec_rgy_handle_t anon = nullptr;
    // Opening the binding without a login succeeds; the refusal comes only with the change itself,
    // even though the old password sent with it is alice's current one.
    sec_rgy_site_bind_update(nullptr, nullptr, &anon, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_rgy_login_name_t k = key("alice");
    std::string o = "looking-glass", n = "through-it";
    sec_passwd_rec_t ok = plain(o), nk = plain(n);
    unsigned32 v;
    sec_rgy_acct_passwd(anon, &k, &ok, &nk, sec_passwd_des, &v, &st);
    EXPECT_EQ(st, sec_rgy_not_authorized);
    sec_rgy_site_close(anon, &st);

    sec_login_purge_context(&alice, &st);
    sec_login_purge_context(&admin, &st);
}

TEST_F(Accounts, EffectivePolicyIsTheStricterOfRegistryAndOrganisation)
{
    // strict's minimum length of 8 beats the registry's 4. The registry's lifetime of 0 means no
    // limit rather than the shortest one, so the organisation's 7776000 seconds, or 90 days,
    // stand.
    struct {
        const char *org;
        error_status_t status;
        sec_rgy_plcy_t want;
    } cases[] = {
        {"", error_status_ok, {4, 0, 0, 0, 0}},
        {"none", error_status_ok, {4, 0, 0, 0, 0}}, // no policy of its own
        {"strict", error_status_ok, {8, 7776000, 1900000000, 0, 3}},
        {"nowhere", sec_rgy_object_not_found, {}},
    };
    for (auto &c : cases) {
        sec_rgy_plcy_t p{};
        error_status_t st;
        sec_rgy_plcy_get_effective(h, uc(c.org), &p, &st);
        EXPECT_EQ(st, c.status) << c.org;
        // For nowhere the wanted policy is all zeros, so this also requires that a failed call
        // leave no values behind.
        EXPECT_EQ(std::memcmp(&p, &c.want, sizeof p), 0)
            << c.org << ": min " << p.passwd_min_len << " life " << p.passwd_lifetime << " flags " << p.passwd_flags;
    }
    // a registry limit below the organisation's wins
    ASSERT_EQ(run({"remove", "policy", "-"}), 0);
    ASSERT_EQ(run({"add", "policy", "-", "2", "86400", "0", "0", "0"}), 0);
    sec_rgy_plcy_t p{};
    error_status_t st;
    sec_rgy_plcy_get_effective(h, uc("strict"), &p, &st);
    // Each field is judged by itself: for length the larger value is the stricter, 8 over 2, and
    // for lifetime the smaller, 86400 seconds or one day over 90 days.
    EXPECT_EQ(p.passwd_min_len, 8);
    EXPECT_EQ(p.passwd_lifetime, 86400);

    // The first policy names an organisation that does not exist. The second names a real one, but
    // its flags value 9 has a bit beyond the 1 and 2 that make up strict's 3.
    EXPECT_NE(run({"add", "policy", "nowhere", "1", "0", "0", "0", "0"}), 0);
    EXPECT_NE(run({"add", "policy", "none", "1", "0", "0", "0", "9"}), 0);
}

TEST_F(Accounts, PropertiesHaveDefaultsAndStoredValues)
{
    ASSERT_EQ(run({"add", "property", "max-unix-id", "60000"}), 0);
    EXPECT_NE(run({"add", "property", "colour", "1"}), 0);
    sec_rgy_properties_t p{};
    error_status_t st;
    sec_rgy_properties_get_info(h, &p, &st);
    ASSERT_EQ(st, error_status_ok);
    // This value was stored above, whereas low_unix_id_person is not set in this test and shows
    // its default of 100.
    EXPECT_EQ(p.max_unix_id, 60000u);
    EXPECT_EQ(p.low_unix_id_person, 100u);
    EXPECT_EQ(str(p.realm), "/.../test.cell");
    // The same call succeeded on this binding a moment ago, so a new fault must take effect
    // without the site being opened again.
    ASSERT_EQ(run({"add", "fault", "sec_rgy_properties_get_info", "all", "0x1712207b", "0"}), 0);
    sec_rgy_properties_get_info(h, &p, &st);
    EXPECT_EQ(st, sec_rgy_server_unavailable);
}

} // namespace
