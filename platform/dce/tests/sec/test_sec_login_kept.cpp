// A process keeps the login rows it has read; a change to a row made by any process is
// seen by the very next import, as is a login whose identity has run out.
#include "login_fixture.h"
#include "login_rows.h"

#include <dce/dce_clock.h>

namespace {

using namespace logintest;
using Kept = LoginCell;

// Imports a login so that its row is kept, has another process alter the row with SQL, then
// imports the same buffer again and checks that the change shows. Three of the changes must make
// the import fail; the other three must be visible through the new handle. An imported owns its
// handle and releases it at the end of its scope, so the first handle is gone before the row
// changes.
struct imported {
    error_status_t status = 0;
    sec_login_handle_t lc = nullptr;
    ~imported()
    {
        error_status_t st;
        if (lc)
            sec_login_release_context(&lc, &st);
    }
};

// Fills the caller's object instead of returning one, which keeps a single owner: a copy would
// release the same handle twice.
void import(const std::string &buf, imported &out)
{
    std::vector<idl_byte> b(buf.begin(), buf.end());
    sec_login_import_context(static_cast<unsigned32>(b.size()), b.data(), &out.lc, &out.status);
}

signed32 expiration_of(sec_login_handle_t lc)
{
    // The status is not looked at; if the call leaves e alone, the result is 0, which matches
    // neither time the test expects.
    signed32 e = 0;
    error_status_t st;
    sec_login_get_expiration(lc, &e, &st);
    return e;
}

bool certified(sec_login_handle_t lc)
{
    sec_login_net_info_t info;
    error_status_t st;
    sec_login_inquire_net_info(lc, &info, &st);
    // An uncertified context fills info too, so it is freed for both statuses; after others info
    // may hold nothing to free.
    if (st == error_status_ok || st == sec_login_s_not_certified)
        sec_login_free_net_info(&info);
    return st == error_status_ok;
}

TEST_F(Kept, ARowChangedElsewhereIsSeenByTheNextImport)
{
    const long long later = dce_clock_time() + 5000, earlier = dce_clock_time() - 10;
    struct {
        const char *change;
        // Has no WHERE of its own: the loop adds the login's number, so for 42 the statement ends
        // in WHERE pag=42.
        std::string sql; // for the login's row
        std::function<void(const imported &)> check;
    } cases[] = {
        {"purged", "DELETE FROM login", [](const imported &i) { EXPECT_EQ(i.status, sec_login_s_context_invalid); }},
        {"another secret", "UPDATE login SET proof=printf('%064x', 7)",
         [](const imported &i) { EXPECT_EQ(i.status, sec_login_s_context_invalid); }},
        {"another principal", "UPDATE login SET principal='bob'",
         [](const imported &i) { EXPECT_EQ(i.status, sec_login_s_context_invalid); }},
        {"certified", "UPDATE login SET certified=1",
         [](const imported &i) {
             // A failed ASSERT leaves only this lambda, so the loop still purges the login.
             ASSERT_EQ(i.status, error_status_ok);
             EXPECT_TRUE(certified(i.lc));
         }},
        {"renewed", "UPDATE login SET expiration=" + std::to_string(later),
         [&](const imported &i) {
             ASSERT_EQ(i.status, error_status_ok);
             EXPECT_EQ(expiration_of(i.lc), later);
         }},
        {"ran out", "UPDATE login SET expiration=" + std::to_string(earlier),
         [&](const imported &i) {
             ASSERT_EQ(i.status, error_status_ok);
             EXPECT_EQ(expiration_of(i.lc), earlier);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.change);
        sec_login_handle_t alice = login("alice", "wonderland");
        ASSERT_NE(alice, nullptr);
        error_status_t st;
        unsigned32 pag = sec_login_inq_pag(alice, &st);
        auto [cred, gen] = exported(alice);
        const std::string buf = cred + '\0' + gen + '\0';
        {
            imported first;
            import(buf, first); // the row is read and kept
            ASSERT_EQ(first.status, error_status_ok);
            // A fresh login is uncertified, so a certified one later can only come from the
            // changed row.
            EXPECT_FALSE(certified(first.lc));
        }
        in_other_process([&](cell::Store &s) { sql(s, c.sql + " WHERE pag=" + std::to_string(pag)); });
        imported again;
        import(buf, again);
        c.check(again);
        sec_login_purge_context(&alice, &st);
    }
}

} // namespace
