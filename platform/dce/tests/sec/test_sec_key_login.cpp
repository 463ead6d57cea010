// Logins from key tables over a real cell: the registry's current key validates, a key
// it replaced no longer does, and key-table failures keep their own status.
#include "key_fixture.h"

#include <dce/sec_login.h>

namespace keytest {
namespace {

// Validates a fresh context of who from table; the status, and the version used.
error_status_t login_from(const std::string &table, const char *who, unsigned32 try_kvno, unsigned32 *used = nullptr)
{
    sec_login_handle_t lc = nullptr;
    error_status_t st, ignored;
    if (!sec_login_setup_identity(uc(who), sec_login_no_flags, &lc, &st))
        return st;
    unsigned32 version = 99;
    boolean32 reset = 7;
    sec_login_auth_src_t src = sec_login_auth_src_local;
    boolean32 ok = sec_login_valid_from_keytable(lc, secret, const_cast<char *>(table.c_str()), try_kvno, &version,
                                                 &reset, &src, &st);
    EXPECT_EQ(ok, st == error_status_ok);
    EXPECT_EQ(reset, 0);
    if (ok) {
        EXPECT_EQ(src, sec_login_auth_src_network);
        // a validated context has its credentials
        unsigned32 len, needed;
        idl_byte buf[1024];
        sec_login_export_context(lc, sizeof buf, buf, &len, &needed, &ignored);
        EXPECT_EQ(ignored, error_status_ok);
    } else
        EXPECT_EQ(version, 0u);
    if (used)
        *used = version;
    sec_login_purge_context(&lc, &ignored);
    return st;
}

TEST_F(Keys, KeyChangeIsSeenByKeyTableLogins)
{
    set_key(file_arg(), "svc/web", 3, web_key);
    set_key(file_arg("stale.tab"), "svc/web", 3, web_key);
    set_key(file_arg("wrong.tab"), "svc/web", 3, idms_key);
    unsigned32 used = 0;
    EXPECT_EQ(login_from(file_arg(), "svc/web", 0, &used), error_status_ok);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(login_from(file_arg("wrong.tab"), "svc/web", 0), sec_rgy_passwd_invalid);

    void *fresh = nullptr;
    error_status_t st;
    sec_key_mgmt_gen_rand_key(secret, nullptr, uc("svc/web"), nullptr, 4, &fresh, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_timeval_period_t gc;
    sec_key_mgmt_change_key(secret, const_cast<char *>(file_arg().c_str()), uc("svc/web"), 4, fresh, &gc, &st);
    sec_key_mgmt_free_key(fresh, &st);
    ASSERT_EQ(st, error_status_ok);

    // the new key validates; the old one, still in both tables, no longer does
    EXPECT_EQ(login_from(file_arg(), "svc/web", 0, &used), error_status_ok);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(login_from(file_arg(), "svc/web", 3), sec_rgy_passwd_invalid);
    EXPECT_EQ(login_from(file_arg("stale.tab"), "svc/web", 0), sec_rgy_passwd_invalid);

    // the table's own failures
    EXPECT_EQ(login_from(file_arg("missing.tab"), "svc/web", 0), sec_key_mgmt_e_ktfile_access);
    EXPECT_EQ(login_from(file_arg(), "svc/web", 9), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(login_from(file_arg(), "hosts/h1/idms-server", 0), sec_key_mgmt_e_key_unavailable);
    spill(tab(), slurp(tab()).substr(1));
    EXPECT_EQ(login_from(file_arg(), "svc/web", 0), sec_key_mgmt_e_ktfile_damaged);
}

TEST_F(Keys, KeyRecordsValidateLikePasswords)
{
    // a key read by the caller itself and handed to the ordinary validation
    set_key(tab(), "svc/web", 3, web_key);
    struct {
        const unsigned char *key;
        unsigned32 version;
        error_status_t want;
    } cases[] = {
        {web_key, 3, error_status_ok},
        {web_key, 0, error_status_ok}, // no version: the current one
        {web_key, 2, sec_rgy_passwd_invalid},
        {idms_key, 3, sec_rgy_passwd_invalid},
    };
    for (auto &c : cases) {
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        ASSERT_TRUE(sec_login_setup_identity(uc("/.:/svc/web"), sec_login_no_flags, &lc, &st));
        sec_passwd_rec_t rec{};
        rec.version_number = c.version;
        rec.key.key_type = sec_passwd_des;
        std::memcpy(rec.key.tagged_union.des_key, c.key, 8);
        sec_login_validate_identity(lc, &rec, nullptr, nullptr, &st);
        EXPECT_EQ(st, c.want) << "version " << c.version;
        sec_login_purge_context(&lc, &st);
    }
    // a principal without a registry key cannot log in with any key
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    ASSERT_TRUE(sec_login_setup_identity(uc("nokey"), sec_login_no_flags, &lc, &st));
    auto rec = des(web_key);
    sec_login_validate_identity(lc, &rec, nullptr, nullptr, &st);
    EXPECT_EQ(st, sec_rgy_passwd_invalid);
    sec_login_purge_context(&lc, &st);
}

} // namespace
} // namespace keytest
