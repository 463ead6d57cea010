// Sessions over real logins: deleting a session, or an expiry pass, purges its DCE
// login, so the credential files are gone with it.
#include <web/session_database.h>

#include <dce/sec_login.h>

#include "web_test_support.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include <sys/wait.h>

#include <vector>

using webtest::run_in_child;

namespace {

const std::string fixture = std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell";

// A stand-in installation with the registry fixture, as DCELOCAL of this process.
class SessionLogins : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("DCELOCAL", dir.path().c_str(), 1);
        webtest::write_file(dir / "dce_cf.db", "cellname /.../test.cell\n");
        ASSERT_EQ(fixture_store::create(fixture), 0);
    }
    void TearDown() override { unsetenv("DCELOCAL"); }
    webtest::TempDir dir;
};

// A session of user holding a validated login and its exported context, released;
// returns the login's credential files.
std::vector<std::string> logged_in_session(const char *user, const char *password)
{
    session *s = add_session(user, password);
    EXPECT_NE(s, nullptr);
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(user)), 0, &lc, &st);
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = reinterpret_cast<unsigned char *>(const_cast<char *>(password));
    EXPECT_TRUE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) << std::hex << st;
    s->login_context = lc;
    s->export_buffer = static_cast<unsigned char *>(std::calloc(1030, 1));
    s->export_length = 1030;
    unsigned32 used, needed;
    sec_login_gen_export_context_np(lc, 1030, s->export_buffer, &used, &needed, &st);
    EXPECT_EQ(st, error_status_ok);
    std::string file(reinterpret_cast<char *>(s->export_buffer) + 5);
    release_session(s);
    return {file, file + ".data", file + ".nc", file + ".data.db"};
}

bool any_exists(const std::vector<std::string> &files)
{
    for (auto &f : files)
        if (webtest::exists(f))
            return true;
    return false;
}

TEST_F(SessionLogins, EndedSessionsTakeTheirCredentialFiles)
{
    run_in_child([] {
        initialize_database(); // with the purge it has by default
        auto alice = logged_in_session("alice", "wonderland");
        auto carol = logged_in_session("carol", "ledger");
        auto bob = logged_in_session("bob", "builder");
        for (auto *files : {&alice, &carol, &bob})
            for (auto &f : *files)
                EXPECT_TRUE(webtest::exists(f)) << f;

        delete_session(find_session("alice", "wonderland"));
        EXPECT_FALSE(any_exists(alice));
        EXPECT_TRUE(any_exists(carol));

        cleanup_sessions_once(1);
        EXPECT_FALSE(any_exists(carol));
        EXPECT_FALSE(any_exists(bob));
    });
}

} // namespace
