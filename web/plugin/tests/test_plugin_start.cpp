// auth_init and the session manager start, with a stand-in control program (a script
// that records how it was started and writes the status block it is told to): the
// arguments and the password line, the status blocks that end the wait and those that
// do not, and the refusals that stop the server.
#include <httpd_test_host.h>

#include "../../../platform/cell/tests/fixture_store.h"
#include "trace_balance.h"

#include <gtest/gtest.h>
#include <sandbox/sandbox_test.h>

#include <dce/sec_login.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>

using httpdtest::Host;
using httpdtest::spit;

namespace {

class PluginStart : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/skyholdstart.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // the wait for the session manager is 120 s: 12 s here, enough for the control
        // script on a loaded machine (a wait that must run out uses kWaitRunsOut)
        setenv("DCEHOST_TIME_SCALE", "10", 1);
        std::filesystem::create_directories(dir + "/docs/protected");
        spit(dir + "/docs/protected/index.html", "secret page\n");
    }
    void TearDown() override
    {
        if (!HasFailure())
            std::filesystem::remove_all(dir);
        else
            std::fprintf(stderr, "kept %s\n", dir.c_str());
    }

    // The control program: records its arguments and standard input, then writes block
    // into the binding file (its second argument).
    void control_writes(const std::string &block)
    {
        spit(dir + "/block", block);
        spit(dir + "/sm_control",
             "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + dir + "/args\ncat > " + dir + "/stdin\n" +
                 "echo \"$KRB5CCNAME\" > " + dir + "/ccname\ncp " + dir + "/block \"$2\"\n",
             0755);
    }

    // more: further directives (their order counts only among directives of one kind)
    std::string config(const std::string &init_params, const std::string &library = "libskyhold6.so",
                       const std::string &more = "") const
    {
        return "Init fn=\"load-modules\" shlib=\"" + httpdtest::lib(library) +
               "\" "
               "funcs=\"auth_init,dce_authentication,dce_restrict,dce_log,skyhold_getsem,skyhold_relsem,skyhold_uri_"
               "clean\"\n"
               "Init fn=\"auth_init\"" +
               init_params + "\n" + more +
               "AuthTrans fn=\"basic-auth\" userfn=\"dce_authentication\"\n"
               "NameTrans fn=\"document-root\" root=\"" +
               dir +
               "/docs\"\n"
               "PathCheck fn=\"dce_restrict\" auth-path=\"" +
               dir +
               "/docs/protected\"\n"
               "Service fn=\"send-file\"\n"
               "AddLog fn=\"dce_log\"\n";
    }

    std::string server() const { return " authServer=\"" + dir + "/sm\""; }

    std::string dir;
};

// A wait that runs its whole course passes 100 times as fast.
const char *const kWaitRunsOut = "100";

const char *kComplete = "[SERVER]\nString Binding: ncadg_ip_udp:127.0.0.1[1]\n\n\nCOMPLETE: \n(SKH13) started\n";

TEST_F(PluginStart, TheControlProgramGetsItsArgumentsAndTheAnonymousPasswordOnlyOnItsInput)
{
    control_writes(kComplete);
    {
        Host host(dir, config(server() + " anonymousId=\"anon\" anonymousPw=\"anon-secret\""));
        ASSERT_TRUE(host.running()) << host.errors();
        std::string user = getpwuid(getuid())->pw_name;
        EXPECT_EQ(httpdtest::slurp(dir + "/args"),
                  dir + "/sm_control\n" + dir + "/sm\n" + dir + "/httpd.pid.bind.skyholdsm\n" + user + "\nanon\n");
        EXPECT_EQ(httpdtest::slurp(dir + "/stdin"), "anon-secret\n");
        host.stop();
        EXPECT_NE(host.errors().find("auth_init (start_sessmgr) reports: COMPLETE: \n(SKH13) started\n"),
                  std::string::npos)
            << host.errors();
        EXPECT_EQ(host.errors().find("anon-secret"), std::string::npos);
    }
    // one of the pair alone counts as neither: four arguments, no password line
    for (const char *half : {" anonymousId=\"anon\"", " anonymousPw=\"anon-secret\""}) {
        Host host(dir, config(server() + half));
        ASSERT_TRUE(host.running()) << host.errors();
        EXPECT_EQ(httpdtest::slurp(dir + "/args"), dir + "/sm_control\n" + dir + "/sm\n" + dir +
                                                       "/httpd.pid.bind.skyholdsm\n" + getpwuid(getuid())->pw_name +
                                                       "\n");
        EXPECT_EQ(httpdtest::slurp(dir + "/stdin"), "");
    }
}

TEST_F(PluginStart, OnlyAStatusBlockOfMoreThanFifteenCharactersEndsTheWait)
{
    struct Case {
        const char *block;
        bool starts;
        const char *logged;
    } cases[] = {
        {"COMPLETE:\nabcd\n", false,
         "(SKH19) Error:  DCE Skyhold Session Manager did not initialize within 120 seconds."},
        {"ERROR: \n(SKH09) cannot run as root\n", false, "reports: ERROR: \n(SKH09) cannot run as root\n"},
        {"ERROR:\nx\n", false, "(SKH19)"},
        {"WARNING: \n(SKH12) anonymous\n\nCOMPLETE: \n(SKH13) ok\n", true, "reports: COMPLETE: \n(SKH13) ok\n"},
    };
    for (auto &c : cases) {
        setenv("DCEHOST_TIME_SCALE", c.starts ? "10" : kWaitRunsOut, 1);
        control_writes(c.block);
        Host host(dir, config(server()));
        EXPECT_EQ(host.running(), c.starts) << c.block;
        host.stop();
        EXPECT_NE(host.errors().find(c.logged), std::string::npos) << host.errors();
        ::unlink((dir + "/errors").c_str());
    }
}

// The status block and the binding are believed only from a file that websessd's user
// (here the server's, root) made and nobody else may change: never through a link.
TEST_F(PluginStart, AStatusFileOthersMayChangeOrALinkIsNotBelieved)
{
    setenv("DCEHOST_TIME_SCALE", kWaitRunsOut, 1);
    spit(dir + "/planted", kComplete);
    // each file is made whole beside its place and renamed there: the wait never sees a
    // good file on its way to being a bad one
    for (const char *plant : {"cp \"$0.block\" \"$2.new\" && chmod 0666 \"$2.new\"",
                              "cp \"$0.block\" \"$2.new\" && chmod 0620 \"$2.new\"", "ln -s planted \"$2.new\""}) {
        spit(dir + "/sm_control.block", kComplete);
        spit(dir + "/sm_control", std::string("#!/bin/sh\n") + plant + " && mv -T \"$2.new\" \"$2\"\n", 0755);
        Host host(dir, config(server()));
        EXPECT_FALSE(host.running()) << plant;
        host.stop();
        EXPECT_NE(host.errors().find("(SKH19)"), std::string::npos) << plant << host.errors();
        EXPECT_EQ(host.errors().find("(SKH13)"), std::string::npos) << plant << host.errors();
        ::unlink((dir + "/errors").c_str());
    }
}

TEST_F(PluginStart, AControlProgramThatCannotRunLeavesAnErrorBlockAndStopsTheServer)
{
    Host host(dir, config(server()));
    EXPECT_FALSE(host.running());
    EXPECT_NE(host.errors().find("reports: ERROR:\n exec of " + dir + "/sm_control failed, error (2)\n"),
              std::string::npos)
        << host.errors();
}

TEST_F(PluginStart, WithoutAuthServerTheServerRunsAndRefusesLogins)
{
    Host host(dir, config(""));
    ASSERT_TRUE(host.running()) << host.errors();
    EXPECT_NE(host.errors().find("auth_init reports: (SKH04) Error:  authServer name not specified for DCE Skyhold."),
              std::string::npos);
    auto r = host.get("/protected/index.html", {"-u", "alice:wonderland"});
    EXPECT_EQ(r.status, 401);
    // no cell here: the realm says DCE
    EXPECT_EQ(r.header("www-authenticate"), "Basic realm=\"DCE\"");
}

TEST_F(PluginStart, AStatusFileWithoutABindingRefusesLoginsAndSaysWhy)
{
    control_writes("COMPLETE: \n(SKH13) started, no binding\n");
    Host host(dir, config(server(), "libskyhold.so"));
    ASSERT_TRUE(host.running()) << host.errors();
    EXPECT_EQ(host.get("/protected/index.html", {"-u", "alice:wonderland"}).status, 401);
    host.stop();
    EXPECT_NE(host.errors().find("dce_r_auth reports: Couldn't get session-manager binding handle"), std::string::npos)
        << host.errors();
}

TEST_F(PluginStart, RmcredClearsTheServersOwnLoginForEveryPrefixOfTrue)
{
    std::string local = dir + "/local";
    std::filesystem::create_directories(local);
    setenv("DCELOCAL", local.c_str(), 1);
    spit(local + "/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_SOURCE_DIR) + "/platform/dce/tests/sec/registry.cell", local,
                                    httpdtest::bin("dcecell")),
              0);
    control_writes(kComplete);
    struct Case {
        const char *value;
        bool cleared;
    } cases[] = {{"t", true}, {"", true}, {"true", true}, {"yes", false}, {"truer", false}};
    for (auto &c : cases) {
        // the server inherits a login of its own
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("carol")), 0, &lc, &st);
        sec_passwd_rec_t pw{};
        pw.key.key_type = sec_passwd_plain;
        pw.key.tagged_union.plain = reinterpret_cast<unsigned char *>(const_cast<char *>("ledger"));
        ASSERT_TRUE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st));
        idl_byte buf[1030];
        unsigned32 used = 0, needed = 0;
        sec_login_export_context(lc, sizeof buf, buf, &used, &needed, &st);
        std::string ccname = reinterpret_cast<char *>(buf);
        setenv("KRB5CCNAME", ccname.c_str(), 1);
        Host host(dir, config(server() + " rmcred=\"" + c.value + "\""));
        ASSERT_TRUE(host.running()) << host.errors();
        if (getuid() == 0) // root removes the credential file itself
            EXPECT_EQ(::access(ccname.substr(5).c_str(), F_OK) != 0, c.cleared) << c.value;
        else // others forget it: the control program inherits none
            EXPECT_EQ(httpdtest::slurp(dir + "/ccname") == "\n", c.cleared) << c.value;
        sec_login_release_context(&lc, &st);
    }
    unsetenv("KRB5CCNAME");
    unsetenv("DCELOCAL");
}

TEST_F(PluginStart, AServerConfiguredToRunAsNobodyIsStopped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the server as another user";
    // in a sandbox, where nobody may enter the build tree the plug-in is loaded from
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    ::chmod(dir.c_str(), 0777);
    control_writes(kComplete);
    setenv("RAS_TRACE", (dir + "/trace").c_str(), 1);
    Host host(dir, config(server()), {"-u", "nobody"});
    unsetenv("RAS_TRACE");
    EXPECT_FALSE(host.running());
    EXPECT_EQ(host.exit_status(), 1);
    EXPECT_NE(host.errors().find("(SKH05) Error:  The Netscape server is configured to start as user \"nobody\"."),
              std::string::npos)
        << host.errors();
    EXPECT_FALSE(httpdtest::slurp(dir + "/args").size() > 0);
    // auth_init leaves by this refusal too
    std::string trace = httpdtest::slurp(
        dir + "/trace" + std::to_string(std::atoi(httpdtest::slurp(dir + "/httpd.pid").c_str())) + ".000");
    tracebalance::Balance b = tracebalance::balance_of(trace);
    EXPECT_EQ(b.entries["auth_init"], 1) << trace;
    EXPECT_EQ(b.exits["auth_init"], 1) << trace;
}

} // namespace

// Every function of the start-up, the binding, the login, the path checks and the
// end-of-request log leaves as often as it enters, whichever of its returns it takes: the
// server started and refused in each way it can be, and requests that end in each way
// they can. The exits nest in their entries (a function leaves after what it called),
// and each function writes under its own component and source module, its other records
// only while it runs.
TEST_F(PluginStart, EveryFunctionOfStartUpLoginAndPathCheckExitsAsOftenAsItEnters)
{
    struct Request {
        const char *path;
        const char *credentials; // null: none
        int status;
    };
    struct Case {
        const char *what;
        const char *block; // the status block the control program writes; null: no file at all
        bool with_server;  // authServer given
        bool starts;
        std::vector<Request> requests;
        std::vector<const char *> traced; // functions this case must show
    };
    const std::string more = "PathCheck fn=\"skyhold_uri_clean\"\n"
                             "PathCheck fn=\"skyhold_getsem\"\n"
                             "PathCheck fn=\"dce_restrict\" auth-path=\"" +
                             dir + "/docs/keyed\" keyfile=\"" + dir +
                             "/v5srvtab\"\n"
                             "AddLog fn=\"skyhold_relsem\"\n";
    const std::vector<Case> cases = {
        // websessd is not there: its calls go unanswered, the login is refused
        {"started, websessd away",
         kComplete,
         true,
         true,
         {{"/protected/index.html", "alice:wonderland", 401},
          {"/protected/index.html", nullptr, 401}, // no user: nothing to log in
          {"/relogintodce", "alice:wonderland", 401},
          {"/keyed/index.html", "alice:wonderland", 500},      // a key table without its user
          {"/protected//index.html", "alice:wonderland", 404}, // refused before any login
          {"/protected/./index.html", nullptr, 404}},
         {"auth_init", "start_sessmgr", "waitForSessMgrInit", "get_handle", "get_bh", "common_getsem", "common_relsem",
          "skyhold_getsem", "skyhold_relsem", "dce_authentication", "dce_restrict", "do_dce_restrict", "dce_relogon",
          "dce_r_auth", "getsmRoutine", "getsmErrTxt", "skyhold_uri_clean", "dce_log", "skyhold_log_all_pbs"}},
        // no session manager: the binding file is never found
        {"no authServer",
         kComplete,
         false,
         true,
         {{"/protected/index.html", "alice:wonderland", 401}},
         {"auth_init", "dce_r_auth", "get_handle", "common_getsem", "common_relsem"}},
        {"no binding file ever", nullptr, true, false, {}, {"auth_init", "start_sessmgr", "waitForSessMgrInit"}},
        {"no status block ever",
         "COMPLETE:\nabcd\n",
         true,
         false,
         {},
         {"auth_init", "start_sessmgr", "waitForSessMgrInit"}},
    };
    // the plug-in's components: the request dump's too
    setenv("RAS_COMPONENTS", "skw.spi skw.slog", 1);
    std::map<std::string, int> entered;
    int n = 0;
    for (const Case &c : cases) {
        std::string base = "trace" + std::to_string(++n) + "-";
        setenv("RAS_TRACE", (dir + "/" + base).c_str(), 1);
        setenv("DCEHOST_TIME_SCALE", c.starts ? "10" : kWaitRunsOut, 1);
        if (c.block)
            control_writes(c.block);
        else
            spit(dir + "/sm_control", "#!/bin/sh\nexit 0\n", 0755);
        {
            Host host(dir, config(c.with_server ? server() : "", "libskyhold6.so", more));
            EXPECT_EQ(host.running(), c.starts) << c.what << host.errors();
            for (const Request &r : c.requests) {
                std::vector<std::string> options;
                if (r.credentials)
                    options = {"-u", r.credentials};
                EXPECT_EQ(host.get(r.path, options).status, r.status) << c.what << " " << r.path;
            }
            host.stop();
        }
        std::string trace;
        int files = 0;
        for (const auto &f : std::filesystem::directory_iterator(dir)) {
            if (f.path().filename().string().rfind(base, 0) == 0) {
                trace += httpdtest::slurp(f.path());
                ++files;
            }
        }
        EXPECT_EQ(files, 1) << c.what;
        tracebalance::Balance b = tracebalance::balance_of(trace);
        EXPECT_TRUE(b.misplaced.empty()) << c.what << ": " << b.misplaced.front() << "\n" << trace;
        EXPECT_TRUE(b.open.empty()) << c.what << ": " << b.open.back() << " never left\n" << trace;
        EXPECT_TRUE(b.stray.empty()) << c.what << ": " << b.stray.front() << "\n" << trace;
        for (const tracebalance::Traced &f : tracebalance::plugin_functions()) {
            if (b.origins.count(f.function)) {
                EXPECT_EQ(b.origins[f.function], std::set<std::string>{f.origin}) << c.what << ": " << f.function;
            }
        }
        for (const char *function : c.traced) {
            EXPECT_GT(b.entries[function], 0) << c.what << ": " << function << "\n" << trace;
            EXPECT_EQ(b.exits[function], b.entries[function]) << c.what << ": " << function << "\n" << trace;
        }
        for (auto &[function, count] : b.entries)
            entered[function] += count;
    }
    unsetenv("RAS_TRACE");
    unsetenv("RAS_COMPONENTS");
    // every function is seen here but three that need what only the sandbox has
    // (WebLogin.EveryPluginFunction...): the readable-object test, made only by a server
    // that does not run as root, the failure id test, made only for an answer of
    // websessd, and the CGI service
    for (const tracebalance::Traced &f : tracebalance::plugin_functions()) {
        std::string function = f.function;
        if (function != "CheckUnauthAccess" && function != "valid_failureId" && function != "skyhold_send_cgi") {
            EXPECT_GT(entered[function], 0) << function;
        }
    }
}
