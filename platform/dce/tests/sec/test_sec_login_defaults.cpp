// Default login contexts: the process's (KRB5CCNAME for the programs it starts), the
// thread's, the one a process inherits, and their removal; checked in this process and
// in a second one (sec_login_probe).
#include "login_fixture.h"

#include <cstdlib>

namespace {

using namespace logintest;

class Defaults : public LoginCell {
  protected:
    void SetUp() override
    {
        unsetenv("KRB5CCNAME");
        LoginCell::SetUp();
    }
    // What a second process says: its KRB5CCNAME line and its current context line.
    static std::vector<std::string> ask(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), probe);
        peer p(args, env);
        std::vector<std::string> out{p.line(), p.line()};
        p.wait();
        return out;
    }
    static std::string current_name()
    {
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        sec_login_get_current_context(&lc, &st);
        if (st != error_status_ok) {
            char text[32];
            std::snprintf(text, sizeof text, "status 0x%08x", st);
            return text;
        }
        sec_login_passwd_t pw = nullptr;
        sec_login_get_pwent(lc, &pw, &st);
        std::string name = pw ? reinterpret_cast<char *>(pw->pw_name) : "?";
        sec_login_release_context(&lc, &st);
        return name;
    }
    static std::string line_of(const char *name, sec_login_handle_t lc)
    {
        error_status_t st;
        char pag[16];
        std::snprintf(pag, sizeof pag, "%08x", sec_login_inq_pag(lc, &st));
        return std::string(name) + " " + pag;
    }
};

const std::string none = "status 0x171220ec";

TEST_F(Defaults, SetContextIsInheritedThroughKrb5ccname)
{
    EXPECT_EQ(current_name(), none);
    EXPECT_EQ(ask({"current"}), (std::vector<std::string>{"KRB5CCNAME=(unset)", none}));

    sec_login_handle_t alice = login("alice", "wonderland");
    ASSERT_NE(alice, nullptr);
    error_status_t st;
    sec_login_set_context(alice, &st);
    ASSERT_EQ(st, error_status_ok);
    auto [cred, gen] = exported(alice);
    ASSERT_NE(std::getenv("KRB5CCNAME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("KRB5CCNAME")), cred);
    EXPECT_EQ(current_name(), "alice");
    // a program started now finds the login through its environment
    std::string who = line_of("alice", alice);
    EXPECT_EQ(ask({"current"}), (std::vector<std::string>{"KRB5CCNAME=" + cred, who}));

    // the runtime keeps its own copy: the caller's handle may go
    sec_login_handle_t copy = alice;
    sec_login_release_context(&copy, &st);
    EXPECT_EQ(current_name(), "alice");

    // purging the files ends the default here and for the program too
    alice = login("alice", "wonderland");
    sec_login_set_context(alice, &st);
    cred = exported(alice).first;
    sec_login_purge_context(&alice, &st);
    EXPECT_EQ(current_name(), none);
    EXPECT_EQ(ask({"current"}), (std::vector<std::string>{"KRB5CCNAME=" + cred, none}));

    sec_login_handle_t unvalidated = nullptr;
    sec_login_setup_identity(uc("carol"), 0, &unvalidated, &st);
    sec_login_set_context(unvalidated, &st);
    EXPECT_EQ(st, sec_login_s_not_validated);
    sec_login_release_context(&unvalidated, &st);
}

TEST_F(Defaults, SecondProcessImportsSetsUnsetsAndRemoves)
{
    sec_login_handle_t bob = login("bob", "builder");
    sec_login_handle_t carol = login("carol", "ledger");
    ASSERT_TRUE(bob && carol);
    auto [bob_cred, bob_gen] = exported(bob);
    auto [carol_cred, carol_gen] = exported(carol);

    // the CGI wrapper's way: import as the process's context, for the program it runs
    EXPECT_EQ(ask({"import", bob_cred, bob_gen}),
              (std::vector<std::string>{"KRB5CCNAME=" + bob_cred, line_of("bob", bob)}));
    std::string forged = bob_gen;
    forged[0] = forged[0] == '0' ? '1' : '0';
    EXPECT_EQ(ask({"import", bob_cred, forged}), (std::vector<std::string>{"import status 0x171220e9", ""}));
    EXPECT_EQ(ask({"import", bob_cred, carol_gen}), (std::vector<std::string>{"import status 0x171220e9", ""}));

    // unset returns to what the process inherited; rm forgets even that
    std::string inherit = "KRB5CCNAME=" + carol_cred;
    EXPECT_EQ(ask({"unset", bob_cred, bob_gen}, {inherit}),
              (std::vector<std::string>{inherit, line_of("carol", carol)}));
    EXPECT_EQ(ask({"rm"}, {inherit}), (std::vector<std::string>{"KRB5CCNAME=(unset)", none}));
    // an inherited name that is no credential file of this installation is no context
    EXPECT_EQ(ask({"current"}, {"KRB5CCNAME=FILE:/etc/passwd"}),
              (std::vector<std::string>{"KRB5CCNAME=FILE:/etc/passwd", none}));

    error_status_t st;
    sec_login_purge_context(&bob, &st);
    sec_login_purge_context(&carol, &st);
}

TEST_F(Defaults, ThreadDefaultComesBeforeTheProcessDefault)
{
    sec_login_handle_t alice = login("alice", "wonderland");
    sec_login_handle_t bob = login("bob", "builder");
    ASSERT_TRUE(alice && bob);
    error_status_t st;
    sec_login_set_context(alice, &st);
    std::vector<idl_byte> buf(1030);
    unsigned32 used, needed;
    sec_login_gen_export_context_np(bob, 1030, buf.data(), &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);

    sec_login_import_set_thrdctx_np(1030, buf.data(), &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(current_name(), "bob");
    sec_login_rm_default_thrdctx_np(&st);
    EXPECT_EQ(st, error_status_ok);
    EXPECT_EQ(current_name(), "alice");
    sec_login_rm_default_thrdctx_np(&st);
    EXPECT_EQ(st, sec_login_s_no_current_context);

    // a bad buffer leaves the thread without a default of its own
    buf[10] ^= 1;
    sec_login_import_set_thrdctx_np(1030, buf.data(), &st);
    EXPECT_EQ(st, sec_login_s_context_invalid);
    EXPECT_EQ(current_name(), "alice");

    sec_login_unset_context(&st);
    EXPECT_EQ(current_name(), none);
    EXPECT_EQ(std::getenv("KRB5CCNAME"), nullptr);
    sec_login_purge_context(&alice, &st);
    sec_login_purge_context(&bob, &st);
}

} // namespace
