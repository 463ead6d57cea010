// pam_cell loaded by Linux-PAM: a service file of the test's own configuration directory,
// pam_start_confdir, and a scripted conversation.
#include "pam_test_support.h"
#include "pam_transaction.h"

#include <dce/sec_login.h>

#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <dlfcn.h>

using pamtest::Installation;
using pamtest::Script;
using pamtest::Transaction;

// Linux-PAM reports each transaction to the audit library, whose message buffer is shared
// by all threads: concurrent transactions race there, outside pam_cell.
extern "C" const char *__tsan_default_suppressions() { return "race:libaudit.so.1\n"; }

namespace {

// pam_cell's own service functions, called with a transaction's handle: where every
// module of a stack ignores a request, Linux-PAM answers PAM_PERM_DENIED, so the module's
// own PAM_IGNORE shows only here
struct Direct {
    // A constructor cannot use ASSERT_NE, which returns from the function, so a failed load is
    // only recorded here and m stays null.
    Direct() : m(dlopen(pamtest::module_path.c_str(), RTLD_NOW)) { EXPECT_NE(m, nullptr) << dlerror(); }
    ~Direct()
    {
        if (m)
            dlclose(m);
    }
    // Passes args as the argc and argv a module gets from Linux-PAM; the options in the service
    // file play no part in such a call. The flags go through unchanged, so a test can send
    // PAM_PRELIM_CHECK and PAM_UPDATE_AUTHTOK, which pam_chauthtok refuses from an application. A
    // missing symbol gives -1, which is no PAM result.
    int call(const char *fn, pam_handle_t *h, int flags, std::vector<const char *> args = {})
    {
        auto f = reinterpret_cast<int (*)(pam_handle_t *, int, int, const char **)>(dlsym(m, fn));
        return f ? f(h, flags, static_cast<int>(args.size()), args.data()) : -1;
    }
    void *m;
};

// Each test gets its own Installation and a service file without options. A test that needs
// options calls service() again before it makes the Transaction that is to use them.
class PamModule : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // the unknown user's second passes in a tenth, a reply may take 12 s
        setenv("DCEHOST_TIME_SCALE", "10", 1);
        // A value left in the environment would count as a caller's login and turn a user's own
        // password change into one made by a second party.
        unsetenv("KRB5CCNAME");
        ASSERT_TRUE(cell.ok());
        confdir = cell.dir() + "/pam.d";
        std::filesystem::create_directories(confdir);
        service("", "", "");
    }
    // the service file: pam_cell's options per management group; probe arguments set
    // items before pam_cell runs, and the probe shows them after it
    void service(const std::string &auth, const std::string &account, const std::string &password,
                 const std::string &probe_auth = "", const std::string &probe_password = "")
    {
        // Opening truncates the file, so each call replaces the whole configuration, and the
        // stream's destructor writes it out before a transaction can read it. The probe is
        // optional, so its failure does not decide the result of a stack in which pam_cell is
        // required.
        std::ofstream f(confdir + "/cellpam");
        const std::string probe = std::string(DCEHOST_BINARY_DIR) + "/lib/pam_authtok_probe.so";
        // With no probe arguments the line is left out, and pam_cell then starts without a first
        // password.
        if (!probe_auth.empty())
            f << "auth optional " << probe << " " << probe_auth << "\n";
        f << "auth required " << pamtest::module_path << " " << auth << "\n"
          << "auth optional " << probe << " show\n"
          << "account required " << pamtest::module_path << " " << account << "\n";
        if (!probe_password.empty())
            f << "password optional " << probe << " " << probe_password << "\n";
        f << "password required " << pamtest::module_path << " " << password << "\n"
          << "password optional " << probe << " show\n";
    }
    Installation cell;
    std::string confdir;
};

} // namespace

TEST_F(PamModule, FirstPassOptions)
{
    // The answers may hold more than a case uses: the use_first_pass rows offer the right
    // password, so 0 prompts means that the module did not ask, not that the script had run out. A
    // null authtok_after leaves the item unchecked.
    struct {
        const char *name, *options, *probe;
        std::deque<std::string> answers;
        int result;
        size_t prompts;
        const char *authtok_after;
    } cases[] = {
        {"try_first_pass: a wrong first password, then one prompt",
         "try_first_pass",
         "set=wrong",
         {"wonderland"},
         PAM_SUCCESS,
         1,
         "wrong"},
        {"try_first_pass: the first password is enough",
         "try_first_pass",
         "set=wonderland",
         {},
         PAM_SUCCESS,
         0,
         "wonderland"},
        {"use_first_pass without a first password", "use_first_pass", "", {"wonderland"}, PAM_AUTH_ERR, 0, "(none)"},
        {"use_first_pass with a wrong one never prompts",
         "use_first_pass",
         "set=wrong",
         {"wonderland"},
         PAM_AUTH_ERR,
         0,
         "wrong"},
        {"without options the first password is not used",
         "",
         "set=wonderland",
         {"wonderland"},
         PAM_SUCCESS,
         1,
         "wonderland"},
        {"a prompted password becomes PAM_AUTHTOK", "", "", {"wonderland"}, PAM_SUCCESS, 1, "wonderland"},
        {"an empty answer", "", "", {""}, PAM_AUTH_ERR, 1, "(none)"},
        {"a PAM_AUTHTOK longer than the record's field", "use_first_pass", "setlong=600", {}, PAM_AUTH_ERR, 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        service(c.options, "", "", c.probe);
        // Only the answers are filled in; the prompts and the messages shown are collected as the
        // conversation runs.
        Script s{c.answers, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.authenticate(), c.result);
        EXPECT_EQ(s.prompts.size(), c.prompts);
        for (auto &p : s.prompts)
            EXPECT_EQ(p, "DCE Password: ");
        if (c.authtok_after) {
            // In the first row "wonderland" is typed and accepted, yet the item still reads
            // "wrong": a password that was already there is not replaced by the prompted one.
            // Where none was set, the prompted one is stored, but only if it was right, as the
            // empty answer shows.
            EXPECT_EQ(t.env("PROBE_AUTHTOK"), c.authtok_after);
        }
        // The status given at the end of a transaction is what the module's clean-up sees; a
        // failure makes it purge the login, even one that authenticated well.
        t.end(PAM_AUTH_ERR);
    }
    EXPECT_TRUE(cell.cred_files().empty()) << "transactions that end in failure purge their logins";
}

TEST_F(PamModule, OutcomesOfAuthenticationAndTheAccountCheckAfterIt)
{
    // bob must change his password: authentication is what reports it, while the account check
    // after it still succeeds.
    struct {
        const char *user, *password;
        int auth, account_nondce_ok;
    } cases[] = {
        {"alice", "wonderland", PAM_SUCCESS, PAM_SUCCESS}, {"bob", "builder", PAM_NEW_AUTHTOK_REQD, PAM_SUCCESS},
        {"alice", "wrong", PAM_AUTH_ERR, PAM_PERM_DENIED}, // a DCE user without credentials
        {"nobody", "x", PAM_USER_UNKNOWN, PAM_SUCCESS},    // not a DCE user: left to others
        {"dave", "gone", PAM_AUTH_ERR, PAM_PERM_DENIED},   // the account has expired
    };
    service("", "nondce_ok", "");
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        Script s{{c.password}, {}, {}};
        Transaction t(confdir, c.user, &s);
        EXPECT_EQ(t.authenticate(), c.auth);
        EXPECT_EQ(t.account(), c.account_nondce_ok);
        t.end(PAM_AUTH_ERR);
    }
    // The same user as in the table, now without nondce_ok, so the different account result comes
    // from the option alone.
    service("", "", "");
    {
        Script s{{"x"}, {}, {}};
        Transaction t(confdir, "nobody", &s);
        EXPECT_EQ(t.authenticate(), PAM_USER_UNKNOWN);
        EXPECT_EQ(t.account(), PAM_USER_UNKNOWN) << "without nondce_ok a non-DCE user is unknown";
    }
    // An answer is at hand, so the empty prompt list at the end shows that ignore_root acts before
    // any question. This transaction only lends its handle, which carries the user name.
    Script r{{"rootpw"}, {}, {}};
    Transaction root(confdir, "root", &r);
    Direct d;
    EXPECT_EQ(d.call("pam_sm_authenticate", root.h, 0, {"ignore_root"}), PAM_IGNORE);
    EXPECT_EQ(d.call("pam_sm_acct_mgmt", root.h, 0, {"ignore_root"}), PAM_IGNORE);
    EXPECT_TRUE(r.prompts.empty());
}

TEST_F(PamModule, CredentialsEstablishedRefreshedAndDeleted)
{
    service("", "", "", "", "");
    Script s{{"wonderland", "wonderland"}, {}, {}};
    Transaction t(confdir, "alice", &s);
    ASSERT_EQ(t.authenticate(), PAM_SUCCESS);
    // Authentication alone must not publish a credential cache; KRB5CCNAME appears only once the
    // credentials are established.
    ASSERT_EQ(std::getenv("KRB5CCNAME"), nullptr);
    EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED | PAM_SILENT), PAM_SUCCESS);
    EXPECT_TRUE(s.shown.empty()) << "PAM_SILENT shows nothing";
    const std::string cc = t.env("KRB5CCNAME");
    ASSERT_EQ(cc.rfind("FILE:" + cell.creds() + "/dcecred_", 0), 0u) << cc;
    // substr(5) drops the "FILE:" prefix and leaves the path.
    EXPECT_TRUE(std::filesystem::exists(cc.substr(5)));
    // One established login makes four files; the other tests count on the same number.
    EXPECT_EQ(cell.cred_files().size(), 4u);
    // alice's own, by the ids the registry gives her (1001, staff 100), whatever this host's
    // passwd says
    for (const std::string &name : cell.cred_files()) {
        SCOPED_TRACE(name);
        struct stat sb;
        ASSERT_EQ(stat((cell.creds() + "/" + name).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 1001u);
        EXPECT_EQ(sb.st_gid, 100u);
    }

    // the password authentication kept in PAM_AUTHTOK validates the refresh
    EXPECT_EQ(t.setcred(PAM_REFRESH_CRED), PAM_SUCCESS);
    // Both kinds of renewal run on the login that still exists, so they have to come before the
    // deletion.
    EXPECT_EQ(t.setcred(PAM_REINITIALIZE_CRED), PAM_SUCCESS);
    EXPECT_EQ(t.setcred(PAM_DELETE_CRED), PAM_SUCCESS);
    EXPECT_TRUE(cell.cred_files().empty());
    EXPECT_EQ(t.setcred(PAM_DELETE_CRED), PAM_SUCCESS) << "nothing left to delete";
    // The deletion took the login itself, not just its files, so there is nothing left to refresh
    // or to establish again.
    EXPECT_EQ(t.setcred(PAM_REFRESH_CRED), PAM_CRED_UNAVAIL);
    EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED), PAM_CRED_UNAVAIL);
    // The list is compared whole: of the six calls made without PAM_SILENT, the renewals and
    // deletions that succeeded showed nothing.
    EXPECT_EQ(s.shown, std::vector<std::string>{"info: PAM not establishing DCE credentials."});
    // The variable belongs to the process and outlives the transaction, so it is removed by hand.
    unsetenv("KRB5CCNAME");
}

// The inner block destroys the transaction before the files are counted. No failure status was
// given, so the four files stay, where end(PAM_AUTH_ERR) would have purged them.
TEST_F(PamModule, ASuccessfulTransactionLeavesTheLoginForTheSession)
{
    {
        Script s{{"wonderland"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        ASSERT_EQ(t.authenticate(), PAM_SUCCESS);
        ASSERT_EQ(t.setcred(PAM_ESTABLISH_CRED | PAM_SILENT), PAM_SUCCESS);
    }
    EXPECT_EQ(cell.cred_files().size(), 4u);
    unsetenv("KRB5CCNAME");
}

TEST_F(PamModule, ExpiryWarningFollowsWarnexpire)
{
    // erin's organisation gives passwords 90 days; hers was set in 1970
    struct {
        const char *options;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"info: DCE credentials established.", "info: Your DCE password expires in 0 days."}},
        {"warnexpire=0", {"info: DCE credentials established."}},
        {"warnexpire=abc", {"info: DCE credentials established.", "info: Your DCE password expires in 0 days."}},
        {"nowarn", {"info: DCE credentials established."}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.options);
        service(c.options, "", "");
        Script s{{"Erin-2024"}, {}, {}};
        Transaction t(confdir, "erin", &s);
        ASSERT_EQ(t.authenticate(), PAM_SUCCESS);
        EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED), PAM_SUCCESS);
        EXPECT_EQ(s.shown, c.shown);
        // Ends this row's login, so that the next row does not start with its files or its
        // KRB5CCNAME.
        EXPECT_EQ(t.setcred(PAM_DELETE_CRED), PAM_SUCCESS);
        unsetenv("KRB5CCNAME");
    }
}

TEST_F(PamModule, AFailedAccountCheckPurgesTheLogin)
{
    Script s{{"wonderland"}, {}, {}};
    Transaction t(confdir, "alice", &s);
    ASSERT_EQ(t.authenticate(), PAM_SUCCESS);
    // The host moves only after the password was accepted, so the refusal comes from the account
    // check and not from authentication.
    cell.move_host_to_other_cell();
    EXPECT_EQ(t.account(), PAM_USER_UNKNOWN);
    EXPECT_EQ(s.shown, std::vector<std::string>{"error: Users from cell /.../test.cell are not permitted to login."});
    EXPECT_TRUE(cell.cred_files().empty());
    // The purge also took the login kept in the transaction, so a program that ignores the account
    // result still gets no credentials.
    EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED), PAM_CRED_UNAVAIL);
}

TEST_F(PamModule, EightThreadsAuthenticateAtOnce)
{
    // Thread i takes row i % 4, so alice is in use by four threads at once, two with the right
    // password and two with a wrong one; neither outcome may leak into the other.
    const char *users[][2] = {{"alice", "wonderland"}, {"erin", "Erin-2024"}, {"admin", "adminpw"}, {"alice", "wrong"}};
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    int results[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The script lives on the thread's own stack, so no conversation state is shared. The
            // index is captured by value because the loop goes on changing it.
            Script s{{users[i % 4][1]}, {}, {}};
            struct pam_conv conv {
                pamtest::scripted, &s
            };
            pam_handle_t *h = nullptr;
            if (pam_start_confdir("cellpam", users[i % 4][0], &conv, confdir.c_str(), &h) != PAM_SUCCESS) {
                results[i] = -1;
                return;
            }
            results[i] = pam_authenticate(h, 0);
            // The account check runs only after a success, so a refused password keeps its own
            // code in the results.
            if (results[i] == PAM_SUCCESS)
                results[i] = pam_acct_mgmt(h, 0);
            pam_end(h, PAM_AUTH_ERR); // every login purged on the way out
        });
    for (auto &t : threads)
        t.join();
    // Threads 3 and 7 have the wrong password.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[i], i % 4 == 3 ? PAM_AUTH_ERR : PAM_SUCCESS) << i;
    EXPECT_TRUE(cell.cred_files().empty());
    // Checked after the joins: every helper process started for the eight logins must have been
    // waited for by now.
    EXPECT_EQ(pamtest::children(), 0);
}

TEST_F(PamModule, PasswordChangePassesAndExpiredOnlyChanges)
{
    Direct d;
    Script s;
    Transaction t(confdir, "alice", &s);
    // Exactly one of the two phase flags must be given: both together and neither are refused
    // alike.
    EXPECT_EQ(d.call("pam_sm_chauthtok", t.h, PAM_PRELIM_CHECK | PAM_UPDATE_AUTHTOK), PAM_SYSTEM_ERR);
    EXPECT_EQ(d.call("pam_sm_chauthtok", t.h, 0), PAM_SYSTEM_ERR);
    EXPECT_EQ(d.call("pam_sm_chauthtok", t.h, PAM_PRELIM_CHECK), PAM_SUCCESS) << "an update site answers";
    // alice's password has no lifetime: nothing to change, and nobody is asked
    EXPECT_EQ(d.call("pam_sm_chauthtok", t.h, PAM_UPDATE_AUTHTOK | PAM_CHANGE_EXPIRED_AUTHTOK), PAM_IGNORE);
    // erin's lifetime ran out long ago
    Script e{{"wrong"}, {}, {}};
    Transaction te(confdir, "erin", &e);
    // The wrong answer stops the change after the old password was asked for. PAM_PERM_DENIED with
    // one prompt thus proves that the change went ahead, and the registry stays as it was.
    EXPECT_EQ(d.call("pam_sm_chauthtok", te.h, PAM_UPDATE_AUTHTOK | PAM_CHANGE_EXPIRED_AUTHTOK), PAM_PERM_DENIED);
    EXPECT_TRUE(s.prompts.empty());
    EXPECT_EQ(e.prompts.size(), 1u);
}

TEST_F(PamModule, OnlyAnExpiredPasswordIsChangedWhenOnlyExpiredOnesAreAskedFor)
{
    // alice (organisation "none") last changed her password in November 2023; bob's is
    // flagged as one he must change. A change that goes ahead asks for the old password.
    const std::string past = "978307200", future = "2100000000"; // 2001, 2036
    const std::string day = "86400", ten_years = "315360000";
    // A limit of 0 is not set. Where both are set, the later one decides: a lifetime of one day is
    // over, but with an expiration date in 2036 the password still counts as valid. Ten years from
    // November 2023 run to late 2033, so a date passed in 2001 does not matter there. A flag for a
    // change needs no limit.
    struct {
        const char *what, *user;
        std::string lifetime, exp_date;
        int want;
    } cases[] = {
        {"neither limit", "alice", "0", "0", PAM_IGNORE},
        {"within its lifetime", "alice", ten_years, "0", PAM_IGNORE},
        {"lifetime over", "alice", day, "0", PAM_PERM_DENIED},
        {"expiration date ahead", "alice", "0", future, PAM_IGNORE},
        {"expiration date passed", "alice", "0", past, PAM_PERM_DENIED},
        {"within its lifetime, expiration date passed", "alice", ten_years, past, PAM_IGNORE},
        {"lifetime over, expiration date ahead", "alice", day, future, PAM_IGNORE},
        {"both limits passed", "alice", day, past, PAM_PERM_DENIED},
        {"flagged for a change", "bob", "0", "0", PAM_PERM_DENIED},
    };
    Direct d;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The policy is removed and added again, so each row has only its own limits. The lifetime
        // is a span in seconds, the expiration date a moment in seconds since 1970.
        cell.cell({"remove", "policy", "none"});
        ASSERT_EQ(cell.cell({"add", "policy", "none", "0", c.lifetime, c.exp_date, "0", "0"}), 0);
        // A wrong old password keeps every row from changing anything, so the date of alice's last
        // change stays the same for the rows that follow.
        Script s{{"wrong"}, {}, {}};
        Transaction t(confdir, c.user, &s);
        EXPECT_EQ(d.call("pam_sm_chauthtok", t.h, PAM_UPDATE_AUTHTOK | PAM_CHANGE_EXPIRED_AUTHTOK), c.want);
        EXPECT_EQ(s.prompts.size(), c.want == PAM_IGNORE ? 0u : 1u);
    }
}

TEST_F(PamModule, PasswordChangeOutcomes)
{
    const std::string alice = "/.../test.cell/alice", erin = "/.../test.cell/erin";
    // The rows share one registry and depend on their order: the first makes alice's password
    // "looking-glass", which the third gives as the old one, and the fourth makes erin's
    // "long-enough!", which the fifth needs. Three tries are allowed for a new password. After a
    // third mismatch only the final message is shown, but a third password that breaks a rule gets
    // its own error first.
    struct {
        const char *name, *user, *probe;
        int flags;
        std::deque<std::string> answers;
        int result;
        std::vector<std::string> prompts, shown;
    } cases[] = {
        {"a change",
         "alice",
         "",
         0,
         {"wonderland", "looking-glass", "looking-glass"},
         PAM_SUCCESS,
         {"Old DCE password for " + alice + ": ", "New DCE password for " + alice + ": ",
          "Re-enter new DCE password: "},
         {"info: password (DCE): password successfully changed for " + alice + "."}},
        {"a wrong old password from the item, then a wrong prompted one",
         "alice",
         "setold=wrong",
         0,
         {"wrong2"},
         PAM_PERM_DENIED,
         {"Old DCE password for " + alice + ": "},
         {"error: password (DCE): password not changed: Permission denied"}},
        {"three mismatches",
         "alice",
         "",
         0,
         {"looking-glass", "a1", "b1", "a2", "b2", "a3", "b3"},
         PAM_PERM_DENIED,
         {"Old DCE password for " + alice + ": ", "New DCE password for " + alice + ": ",
          "Re-enter new DCE password: ", "New DCE password for " + alice + ": ",
          "Re-enter new DCE password: ", "New DCE password for " + alice + ": ", "Re-enter new DCE password: "},
         {"error: They don't match; try again.", "error: They don't match; try again.",
          "error: Too many tries; try again later."}},
        {"the organisation's minimum length",
         "erin",
         "",
         0,
         {"Erin-2024", "short!", "short!", "long-enough!", "long-enough!"},
         PAM_SUCCESS,
         {"Old DCE password for " + erin + ": ", "New DCE password for " + erin + ": ",
          "Re-enter new DCE password: ", "New DCE password for " + erin + ": ", "Re-enter new DCE password: "},
         {"error: Password must be at least 8 characters.",
          "info: password (DCE): password successfully changed for " + erin + "."}},
        {"the organisation asks for a character beyond letters and digits",
         "erin",
         "",
         0,
         {"long-enough!", "abcdefgh1", "abcdefgh1", "abcdefgh1", "abcdefgh1", "abcdefgh1", "abcdefgh1"},
         PAM_PERM_DENIED,
         {"Old DCE password for " + erin + ": ", "New DCE password for " + erin + ": ",
          "Re-enter new DCE password: ", "New DCE password for " + erin + ": ",
          "Re-enter new DCE password: ", "New DCE password for " + erin + ": ", "Re-enter new DCE password: "},
         {"error: Password must contain at least one non-alphanumeric character.",
          "error: Password must contain at least one non-alphanumeric character.",
          "error: Password must contain at least one non-alphanumeric character.",
          "error: Too many tries; try again later."}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        service("", "", "", "", c.probe);
        Script s{c.answers, {}, {}};
        Transaction t(confdir, c.user, &s);
        EXPECT_EQ(t.chauthtok(c.flags), c.result);
        EXPECT_EQ(s.prompts, c.prompts);
        EXPECT_EQ(s.shown, c.shown);
        // An answer left over would mean that the change stopped earlier than the row expects.
        EXPECT_TRUE(s.answers.empty());
    }
    // the change reached the registry
    service("use_first_pass", "", "", "set=looking-glass");
    Script s;
    Transaction t(confdir, "alice", &s);
    EXPECT_EQ(t.authenticate(), PAM_SUCCESS);
    t.end(PAM_AUTH_ERR);
}

TEST_F(PamModule, SecondPartyChanges)
{
    // the caller's own login, as a login program would hold it in KRB5CCNAME
    auto as_caller = [&](const char *who, const char *password) {
        Script s{{password}, {}, {}};
        Transaction t(confdir, who, &s);
        EXPECT_EQ(t.authenticate(), PAM_SUCCESS);
        EXPECT_EQ(t.setcred(PAM_ESTABLISH_CRED | PAM_SILENT), PAM_SUCCESS);
    };
    const std::string erin = "/.../test.cell/erin", admin = "/.../test.cell/admin";

    as_caller("erin", "Erin-2024");
    {
        // The password to be changed is alice's, but the old password asked for is that of the
        // caller, who has to prove who they are.
        Script s{{"Erin-2024", "new-pass-1", "new-pass-1"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.chauthtok(), PAM_PERM_DENIED) << "erin may not change alice's password";
        // Stops the test before the first element of an empty list is read.
        ASSERT_FALSE(s.prompts.empty());
        EXPECT_EQ(s.prompts[0], "Old DCE password for " + erin + ": ");
        EXPECT_EQ(s.shown, std::vector<std::string>{"error: password (DCE): password not changed: Permission denied"});
    }
    // Puts admin's login into KRB5CCNAME in place of erin's.
    as_caller("admin", "adminpw");
    {
        Script s{{"adminpw", "new-pass-2", "new-pass-2"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        EXPECT_EQ(t.chauthtok(), PAM_SUCCESS);
        ASSERT_FALSE(s.prompts.empty());
        EXPECT_EQ(s.prompts[0], "Old DCE password for " + admin + ": ");
    }
    // From here on alice logs in for herself, with no caller's login in the environment.
    unsetenv("KRB5CCNAME");
    // "new-pass-2" is what admin set; the "new-pass-1" that erin offered never became the
    // password.
    service("use_first_pass", "", "", "set=new-pass-2");
    Script s;
    Transaction t(confdir, "alice", &s);
    EXPECT_EQ(t.authenticate(), PAM_SUCCESS);
    t.end(PAM_AUTH_ERR);
}

TEST_F(PamModule, AFailingHelperGivesTheResultAndLeavesNoProcess)
{
    // The same base of 120 s gives the 12 s of SetUp at a scale of 10. The short limit keeps the
    // hung helper from holding up the test, and SetUp puts 10 back for the next one.
    setenv("DCEHOST_TIME_SCALE", "1000", 1); // a reply may take 0.12 s
    const std::string helper = cell.dir() + "/bin/cellpamhelp";
    // The last script writes to the descriptor whose number is its second argument and then
    // sleeps, so a malformed answer arrives while the process is still alive and has to be ended.
    struct {
        const char *name, *script;
        mode_t mode;
    } cases[] = {
        {"cannot be executed", "not a program\n", 0644},
        {"killed", "#!/bin/sh\nkill -9 $$\n", 0755},
        {"hung past the time-out", "#!/bin/sh\nexec sleep 100000\n", 0755},
        {"answers garbage", "#!/bin/sh\neval \"printf garbage >&$2\"\nexec sleep 100000\n", 0755},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(helper);
        // The temporary stream is closed at the end of the statement; a file still open for
        // writing could not be executed.
        std::ofstream(helper) << c.script;
        chmod(helper.c_str(), c.mode);
        service("", "", "", "use_first_pass");
        Script s{{"wonderland"}, {}, {}};
        Transaction t(confdir, "alice", &s);
        // The same broken helper gives each call the code that fits it, a failed authentication
        // here and a failed password change below.
        EXPECT_EQ(t.authenticate(), PAM_AUTH_ERR);
        EXPECT_EQ(t.chauthtok(), PAM_AUTHTOK_ERR);
        // Checked in every row, so a helper that was killed or hung may not stay behind, not even
        // as a zombie.
        EXPECT_EQ(pamtest::children(), 0);
    }
}

TEST_F(PamModule, TheRegistrysOtherPasswordNotValidAlsoLeadsToAPrompt)
{
    // the first validation in the helper answers 0x171220fd, as some registries do
    ASSERT_EQ(cell.cell({"add", "fault", "sec_login_validate_identity", "1", "0x171220fd", "0"}), 0);
    // The item holds the right password, so only the injected fault can make the module ask for it
    // again.
    service("", "", "", "", "setold=wonderland");
    const std::string alice = "/.../test.cell/alice";
    // The same password is accepted when typed, because the fault strikes the first validation
    // only.
    Script s{{"wonderland", "new-pass-9", "new-pass-9"}, {}, {}};
    Transaction t(confdir, "alice", &s);
    EXPECT_EQ(t.chauthtok(), PAM_SUCCESS);
    EXPECT_EQ(s.prompts,
              (std::vector<std::string>{"Old DCE password for " + alice + ": ", "New DCE password for " + alice + ": ",
                                        "Re-enter new DCE password: "}));
}
