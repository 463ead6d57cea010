// What a validated context tells: privilege attributes with version-2 UUIDs that carry
// the UNIX ids, expiry dates, the UNIX entry of the account, the credential number.
#include "login_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

using namespace logintest;
using Info = LoginCell;

// Logs accounts of the test cell in and compares what the inquiry calls return with the ids,
// groups and times set for the account. A login yields a handle that the inquiries read until a
// purge ends it. The expected status depends on who runs the test, so certified_status() goes
// before the inquiry it is compared with. The version of a UUID is the top four bits of
// time_hi_and_version: 0x2abc gives 2.
unsigned version_of(const uuid_t &u) { return u.time_hi_and_version >> 12; }

// Certified as far as this process may: as root the context is certified.
error_status_t certified_status(sec_login_handle_t lc)
{
    error_status_t st;
    if (geteuid() == 0)
        sec_login_certify_identity(lc, &st);
    // Without root the context stays uncertified, yet the inquiries still fill their output, so
    // callers take either value as the expected status and go on to check the data.
    return geteuid() == 0 ? error_status_ok : sec_login_s_not_certified;
}

TEST_F(Info, NetInfoCarriesTheUnixIdsAndTheExpiry)
{
    // 100 seconds is far below the ten hours an identity otherwise lasts, so for carol the
    // account's end is the limit that shows.
    long long soon = std::time(nullptr) + 100;
    ASSERT_EQ(cell_tool({"remove", "account", "carol"}), 0);
    ASSERT_EQ(cell_tool({"add", "account", "carol", "audit", "none", "=ledger", "", "/home/carol", "/bin/sh", "0",
                         std::to_string(soon), "-"}),
              0);
    struct {
        const char *who, *password;
        unsigned32 uid, gid;
        const char *group;
        long long account_expiry, identity_expiry; // 0: now + ten hours
    } cases[] = {
        {"alice", "wonderland", 1001, 100, "staff", 0, 0},
        {"bob", "builder", 1002, 100, "staff", 0x7fffffff, 0}, // 2100 does not fit the field
        {"carol", "ledger", 1003, 200, "audit", soon, soon},   // the account ends the identity
    };
    for (auto &c : cases) {
        sec_login_handle_t lc = login(c.who, c.password);
        ASSERT_NE(lc, nullptr);
        // As root this call certifies the context, so it has to come before the inquiry whose
        // status it predicts.
        error_status_t want = certified_status(lc), st;
        sec_login_net_info_t info;
        // Read after the login, so it can be a little later than the time the ten hours count
        // from: a login at 1000 and a reading at 1001 give 37000 against 37001, within the
        // tolerance of 5.
        long long now = std::time(nullptr);
        sec_login_inquire_net_info(lc, &info, &st);
        EXPECT_EQ(st, want) << c.who;
        const sec_id_pac_t &pac = info.pac;
        EXPECT_EQ(pac.principal.uuid.time_low, c.uid) << c.who;
        EXPECT_EQ(version_of(pac.principal.uuid), 2u) << c.who;
        EXPECT_EQ(pac.group.uuid.time_low, c.gid) << c.who;
        EXPECT_EQ(version_of(pac.group.uuid), 2u) << c.who;
        EXPECT_STREQ(reinterpret_cast<char *>(pac.principal.name), c.who);
        EXPECT_STREQ(reinterpret_cast<char *>(pac.group.name), c.group);
        EXPECT_STREQ(reinterpret_cast<char *>(pac.realm.name), "/.../test.cell");
        EXPECT_EQ(info.acct_expiration_date, c.account_expiry) << c.who;
        if (c.identity_expiry)
            EXPECT_EQ(info.identity_expiration_date, c.identity_expiry) << c.who;
        else
            EXPECT_NEAR(info.identity_expiration_date, now + 36000, 5) << c.who;
        signed32 expiry = 0;
        sec_login_get_expiration(lc, &expiry, &st);
        EXPECT_EQ(expiry, info.identity_expiration_date);
        sec_login_free_net_info(&info);
        // Freeing also clears the name pointer in the caller's struct, so the names are compared
        // before it.
        EXPECT_EQ(info.pac.principal.name, nullptr);
        sec_login_purge_context(&lc, &st);
    }
}

TEST_F(Info, PwentAndCredentialNumber)
{
    ASSERT_EQ(cell_tool({"add", "principal", "giant", "2147483647"}), 0);
    ASSERT_EQ(
        cell_tool({"add", "account", "giant", "staff", "none", "=tall", "", "/home/giant", "/bin/sh", "0", "0", "-"}),
        0);
    sec_login_handle_t alice = login("alice", "wonderland");
    sec_login_handle_t giant = login("giant", "tall");
    ASSERT_TRUE(alice && giant);
    error_status_t st;
    error_status_t want = certified_status(alice);
    sec_login_passwd_t pw = nullptr;
    sec_login_get_pwent(alice, &pw, &st);
    EXPECT_EQ(st, want);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_name), "alice");
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_passwd), "*");
    EXPECT_EQ(pw->pw_uid, 1001);
    EXPECT_EQ(pw->pw_gid, 100);
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_gecos), "room 12");
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_dir), "/home/alice");
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_shell), "/bin/sh");

    // an id the host cannot hold is told, with the entry
    sec_login_get_pwent(giant, &pw, &st);
    // giant was not certified here, yet the range status is the one reported, not
    // sec_login_s_not_certified.
    EXPECT_EQ(st, sec_login_s_unix_id_out_of_range);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(pw->pw_name), "giant");

    unsigned32 pag = sec_login_inq_pag(alice, &st);
    EXPECT_EQ(st, error_status_ok);
    char name[32];
    // Eight hex digits padded with zeros: number 0x2a gives /dcecred_0000002a.
    std::snprintf(name, sizeof name, "/dcecred_%08x", pag);
    EXPECT_EQ(exported(alice).first, "FILE:" + creds() + name);

    sec_login_handle_t fresh = nullptr;
    // Setup without validation gives a handle but no credential number, so the number reads 0 and
    // the status tells why.
    sec_login_setup_identity(uc("bob"), 0, &fresh, &st);
    EXPECT_EQ(sec_login_inq_pag(fresh, &st), 0u);
    EXPECT_EQ(st, sec_login_s_not_validated);
    sec_login_get_pwent(fresh, &pw, &st);
    EXPECT_EQ(st, sec_login_s_not_validated);
    sec_login_release_context(&fresh, &st);

    // the fault table can end an identity early, as a test wants it
    ASSERT_EQ(cell_tool({"add", "fault", "sec_login_get_pwent", "all", "0x16c9a0e7", "0"}), 0);
    sec_login_get_pwent(alice, &pw, &st);
    EXPECT_EQ(st, rpc_s_auth_tkt_expired);
    // alice's identity has not run out: the status comes from the fault entry, and the failing
    // call hands back no entry.
    EXPECT_EQ(pw, nullptr);
    sec_login_purge_context(&alice, &st);
    sec_login_purge_context(&giant, &st);
}

} // namespace
