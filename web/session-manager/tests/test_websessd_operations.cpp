// The session manager's operations against a fixture cell, called as the server stub
// calls them: logins reused per user and password, replaced when their credential
// files are gone or they are about to expire, failure ids from the routine that failed.
#include "../src/websessd/session_manager.h"

#include <web/scrambler.h>
#include <web/session_database.h>

#include <dce/dce_clock.h>

#include "web_test_support.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include <cstring>
#include <string>

using webtest::run_in_child;

namespace {

// Checks the manager in-process, without a server or a wire. For the cell tests the fixture builds
// a store under a temporary DCELOCAL, then each test forks a child where start() prepares the
// tables and the database before any session call. Failures inside a child reach the parent only
// through its exit status. call() drives create_session and copies its results, while held() goes
// to the session record itself. The KeyfileGate tests at the end need no cell and run in the test
// process.
const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string fixture = std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell";

// Returns the tool's exit status, 127 if it could not be executed, or -1 if a signal ended it. No
// shell is involved, so arguments need no quoting.
int run_dcecell(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a{const_cast<char *>(dcecell.c_str())};
        for (auto &s : args)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only when execv fails; _exit keeps the forked copy from running on through the
        // rest of the test.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// failure starts at -1, so a call that never sets it cannot pass for one that reported 0.
struct Reply {
    error_status_t status = 0;
    idl_long_int failure = -1;
    idl_long_int number = 0;
    std::string credentials;
    int export_length = 0;
    bool outputs = false;
};

// The length includes the terminating NUL, so "alice" is sent with length 6. Nothing here frees
// the memory; it goes with the child process.
counted_string *counted(const std::string &text)
{
    auto *c = static_cast<counted_string *>(rpc_ss_allocate(COUNTED_STRING_SIZE(text.size() + 1)));
    c->length = static_cast<idl_long_int>(text.size() + 1);
    std::memcpy(c->string, text.c_str(), text.size() + 1);
    return c;
}

Reply call(const std::string &user, const std::string &password)
{
    Reply r;
    counted_string *ex = nullptr, *cred = nullptr;
    r.status = create_session(nullptr, counted(user), counted(password), &ex, &cred, &r.number, &r.failure);
    // True only when both output strings came back, whatever the status says: a login can return
    // outputs along with a nonzero status.
    r.outputs = ex != nullptr && cred != nullptr;
    if (cred != nullptr)
        r.credentials = reinterpret_cast<char *>(cred->string);
    if (ex != nullptr)
        r.export_length = ex->length;
    return r;
}

// The record of a session, held: the test changes it like time passing would.
session *held(const std::string &user, const std::string &password)
{
    char scrambled[512];
    std::snprintf(scrambled, sizeof scrambled, "%s", password.c_str());
    // codeit works in place, hence the copy. Sessions are looked up by the scrambled password, so
    // start() must have built the table first.
    EXPECT_EQ(codeit(scrambled, password_encode_table), 0);
    return find_session(user.c_str(), scrambled);
}

class SessionManager : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set in the parent, so that forked children and the dcecell tool inherit it.
        setenv("DCELOCAL", dir.path().c_str(), 1);
        webtest::write_file(dir / "dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
        ASSERT_EQ(fixture_store::create(fixture), 0);
    }
    void TearDown() override { unsetenv("DCELOCAL"); }

    // websessd's state, fresh in a child process
    static void start()
    {
        // An ASSERT leaves only this function. The test body would go on without a database, but
        // the recorded failure still makes the child exit with 3.
        ASSERT_EQ(buildtables(&password_encode_table, &password_decode_table), 0);
        initialize_database();
    }
    webtest::TempDir dir;
};

TEST_F(SessionManager, OneLoginPerUserAndPasswordIsReused)
{
    run_in_child([] {
        start();
        Reply first = call("alice", "wonderland");
        ASSERT_EQ(first.status, 0u);
        EXPECT_EQ(first.failure, 0);
        EXPECT_EQ(first.export_length, WEBSESS_EXPORT_SIZE);
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // later substr(5) calls rely on it to strip "FILE:".
        ASSERT_EQ(first.credentials.rfind("FILE:", 0), 0u) << first.credentials;
        // The file name carries the session number in hex after the 8 characters of "dcecred_": a
        // name ending in "dcecred_0000001f" belongs to number 31. The cast lets a number with its
        // top bit set compare equal.
        EXPECT_EQ(static_cast<unsigned>(first.number),
                  std::stoul(first.credentials.substr(first.credentials.find("dcecred_") + 8), nullptr, 16));

        Reply second = call("alice", "wonderland");
        EXPECT_EQ(second.status, 0u);
        EXPECT_EQ(second.credentials, first.credentials);

        // a wrong password never reaches the cached login
        Reply wrong = call("alice", "wonderlandx");
        EXPECT_EQ(wrong.status, 0x17122080u);
        EXPECT_EQ(wrong.failure, WEBSESS_FAIL_VALIDATE_IDENTITY);
        EXPECT_FALSE(wrong.outputs);

        // removed credential files: logged in again
        std::string file = first.credentials.substr(5);
        // Only the file goes; the session record stays, so the next call has to notice the loss by
        // itself.
        ASSERT_EQ(::unlink(file.c_str()), 0);
        Reply again = call("alice", "wonderland");
        EXPECT_EQ(again.status, 0u);
        EXPECT_NE(again.credentials, first.credentials);
        EXPECT_TRUE(webtest::exists(again.credentials.substr(5)));

        // a password that must be changed still logs in, with status 1
        Reply bob = call("bob", "builder");
        // Status 1 is not a refusal here, so the status alone does not tell whether a login was
        // made.
        EXPECT_EQ(bob.status, 1u);
        EXPECT_TRUE(bob.outputs);
    });
}

TEST_F(SessionManager, ASessionWithinNineHundredSecondsOfItsEndIsReplaced)
{
    run_in_child([] {
        start();
        Reply first = call("carol", "ledger");
        ASSERT_EQ(first.status, 0u);
        // The two values lie 5 seconds either side of the limit, leaving room for time that passes
        // during the test. 905 runs first because it must leave the session in place for the 895
        // pass to replace.
        for (auto [left, reused] : {std::pair{905, true}, std::pair{895, false}}) {
            session *s = held("carol", "ledger");
            ASSERT_NE(s, nullptr);
            // Copied now, since the record may be gone after the next call.
            std::string before = s->credential_file;
            s->expiration = static_cast<std::int32_t>(dce_clock_time() + left);
            // Given back before call() looks up the same record and possibly purges it.
            release_session(s);
            Reply r = call("carol", "ledger");
            EXPECT_EQ(r.status, 0u);
            // One comparison serves both passes: equal names are required at 905 seconds,
            // different ones at 895.
            EXPECT_EQ(r.credentials == before, reused) << left << " s left";
            // the replaced login was purged with its session
            EXPECT_EQ(webtest::exists(before.substr(5)), reused) << left << " s left";
        }
    });
}

// The first two cases fail through bad input, the other three through a fault planted in the cell.
// Each runs in a new child, so no login from an earlier case can be reused and hide the failure.
TEST_F(SessionManager, FailureIdsNameTheRoutineThatFailed)
{
    struct Case {
        const char *fault; // stand-in call made to fail, or null
        const char *user, *password;
        idl_long_int failure;
        error_status_t status;
    } cases[] = {
        {nullptr, "nosuch", "x", WEBSESS_FAIL_SETUP_IDENTITY, 0x1712207a},
        {nullptr, "alice", "wrong", WEBSESS_FAIL_VALIDATE_IDENTITY, 0x17122080},
        {"sec_login_certify_identity", "alice", "wonderland", WEBSESS_FAIL_CERTIFY_IDENTITY, 0x171220ee},
        {"sec_login_gen_export_context_np", "alice", "wonderland", WEBSESS_FAIL_GEN_EXPORT_CONTEXT, 0x171220e8},
        {"sec_login_inquire_net_info", "alice", "wonderland", WEBSESS_FAIL_INQUIRE_NET_INFO, 0x171220f2},
    };
    for (const Case &c : cases) {
        if (c.fault != nullptr) {
            char status[16];
            std::snprintf(status, sizeof status, "0x%08x", c.status);
            // Planted before the fork, so it is in force when the child logs in.
            ASSERT_EQ(run_dcecell({"add", "fault", c.fault, "all", status, "0"}), 0);
        }
        run_in_child([&] {
            start();
            Reply r = call(c.user, c.password);
            EXPECT_EQ(r.failure, c.failure) << c.user << " " << (c.fault ? c.fault : "");
            EXPECT_EQ(r.status, c.status) << std::hex << r.status;
            EXPECT_FALSE(r.outputs);
            // a failed login leaves no session, and no credential files behind
            EXPECT_EQ(held(c.user, c.password), nullptr);
        });
        if (c.fault != nullptr) {
            // Without the removal, a later case could fail in this routine instead of its own.
            ASSERT_EQ(run_dcecell({"remove", "fault", c.fault}), 0);
        }
    }
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty loop instead of an
    // exception, so having no creds directory at all also passes.
    for (auto &f : std::filesystem::directory_iterator(dir / "var/security/creds", ec))
        ADD_FAILURE() << "left behind: " << f.path();
}

TEST_F(SessionManager, OverlongNamesAndPasswordsAreRefusedUntouched)
{
    run_in_child([] {
        start();
        // 512 characters, one more than a 511-byte area can hold even before the NUL.
        std::string long_password(512, 'p');
        counted_string *pw = counted(long_password);
        counted_string *ex = nullptr, *cred = nullptr;
        idl_long_int number = 0, failure = 0;
        error_status_t st = create_session(nullptr, counted("alice"), pw, &ex, &cred, &number, &failure);
        EXPECT_EQ(st, WEBSESS_STATUS_REFUSED);
        EXPECT_EQ(failure, WEBSESS_FAIL_CREATE_SESSION);
        EXPECT_EQ(ex, nullptr);
        // the scrambler never ran over the 511-byte area
        EXPECT_EQ(std::string(reinterpret_cast<char *>(pw->string)), long_password);

        // a counted string without its NUL
        counted_string *cut = counted("alice");
        // Now only "ali" is counted, and the last counted byte is 'i' instead of the NUL.
        cut->length = 3;
        st = create_session(nullptr, cut, counted("wonderland"), &ex, &cred, &number, &failure);
        EXPECT_EQ(st, WEBSESS_STATUS_REFUSED);
        EXPECT_EQ(call(std::string(512, 'u'), "x").failure, WEBSESS_FAIL_CREATE_SESSION);
    });
}

TEST_F(SessionManager, AnonymousNamesMapToTheConfiguredUser)
{
    run_in_child([] {
        start();
        // without a configured pair "anonymous" is an ordinary (unknown) name
        EXPECT_EQ(call("anonymous", "x").failure, WEBSESS_FAIL_SETUP_IDENTITY);
        std::snprintf(anonymous_user_name, sizeof anonymous_user_name, "carol");
        std::snprintf(anonymous_user_password, sizeof anonymous_user_password, "ledger");
        // The configured password is kept scrambled, like those of the sessions, so it must be
        // encoded before the first anonymous call.
        ASSERT_EQ(codeit(anonymous_user_password, password_encode_table), 0);
        Reply carol = call("carol", "ledger");
        for (const char *name : {"anonymous", "Anonymous", "ANONYMOUS"}) {
            // The password sent is ignored for these names; equal credentials show that carol's
            // existing login was reused.
            Reply r = call(name, "anything");
            EXPECT_EQ(r.status, 0u) << name;
            EXPECT_EQ(r.credentials, carol.credentials) << name;
        }
        // Only the three spellings above are mapped; this one shows that the match does not simply
        // ignore case.
        EXPECT_EQ(call("AnonymouS", "anything").failure, WEBSESS_FAIL_SETUP_IDENTITY);
    });
}

TEST_F(SessionManager, DestroyFindsTheSessionCreateMade)
{
    run_in_child([] {
        start();
        Reply r = call("alice", "wonderland");
        ASSERT_EQ(r.status, 0u);
        EXPECT_EQ(destroy_session(nullptr, counted("alice"), counted("wonderland")), 0u);
        EXPECT_FALSE(webtest::exists(r.credentials.substr(5)));
        // The first call removed the record, so a repeated destroy reports that nothing was found.
        EXPECT_EQ(destroy_session(nullptr, counted("alice"), counted("wonderland")), WEBSESS_DESTROY_NOT_FOUND);
    });
}

TEST(KeyfileGate, OnlyAddressesOfThisHostAreLocal)
{
    // The whole 127 network is loopback, not just 127.0.0.1.
    for (const char *a : {"127.0.0.1", "127.3.2.1"})
        EXPECT_TRUE(address_is_local(a)) << a;
    for (const char *a : {"192.0.2.7", "", "localhost", "127.0.0.1.5", "::1"})
        EXPECT_FALSE(address_is_local(a)) << a;
}

TEST(KeyfileGate, OnlyTablesNobodyElseCouldWriteAreTrusted)
{
    webtest::TempDir dir;
    std::string keys = dir / "keys", table = keys + "/t.keytab";
    ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
    webtest::write_file(table, "x");
    // write_file leaves the mode to the umask, so it is set explicitly to owner-only.
    ASSERT_EQ(::chmod(table.c_str(), 0600), 0);
    EXPECT_TRUE(keytable_is_trusted(table.c_str(), geteuid()));
    // A "FILE:" prefix is accepted in front of an absolute path.
    EXPECT_TRUE(keytable_is_trusted(("FILE:" + table).c_str(), geteuid()));
    EXPECT_FALSE(keytable_is_trusted("keys/t.keytab", geteuid())) << "relative";
    EXPECT_FALSE(keytable_is_trusted((keys + "/missing").c_str(), geteuid()));
    EXPECT_FALSE(keytable_is_trusted(nullptr, geteuid()));
}

} // namespace
