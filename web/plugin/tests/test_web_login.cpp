// Web single sign-on end to end, in a sandbox: dcehttpd as www-data with the plug-in,
// websessd started by it, curl as the browser.
#include "plugin_sandbox.h"
#include "trace_balance.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>

using httpdtest::Host;
using namespace websandbox;

namespace {

const std::string kRealm = "Basic realm=\"/.../test.cell\"";

// lines of the whoami CGI: "uid=..", "principal=..", "env NAME=value"
std::string line_of(const std::string &body, const std::string &prefix)
{
    std::size_t at = body.find("\n" + prefix);
    if (body.rfind(prefix, 0) == 0)
        at = 0;
    else if (at == std::string::npos)
        return "(absent)";
    else
        ++at;
    std::size_t end = body.find('\n', at);
    return body.substr(at, end - at);
}

pid_t pid_in(const std::string &file, int which)
{
    long a = 0, b = 0;
    std::sscanf(httpdtest::slurp(file).c_str(), "%ld %ld", &a, &b);
    return static_cast<pid_t>(which == 0 ? a : b);
}

} // namespace

TEST(WebLogin, PagesNeedAValidUserAndAreChallengedWithTheCellsRealm)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();
    EXPECT_EQ(site->get("/public/index.html").status, 200);

    auto ok = site->get("/protected/index.html", {"-u", "alice:wonderland"});
    EXPECT_EQ(ok.status, 200) << site->errors();
    EXPECT_NE(ok.body.find("Protected page"), std::string::npos);
    // a login that succeeded although the password must change is a login
    EXPECT_EQ(site->get("/protected/index.html", {"-u", "bob:builder"}).status, 200);

    for (std::vector<std::string> who : {std::vector<std::string>{},
                                         {"-u", "alice:wrong"},
                                         {"-u", "nobody-here:x"},
                                         {"-u", "alice:KEYFILE:/opt/dcelocal/krb5/v5srvtab"},
                                         {"-u", "alice:" + std::string(600, 'w')}}) {
        auto refused = site->get("/protected/index.html", who);
        EXPECT_EQ(refused.status, 401) << (who.empty() ? "none" : who[1]);
        EXPECT_EQ(refused.header("www-authenticate"), kRealm);
    }
    // a path served under a key table's identity: the server holds no host login here
    EXPECT_EQ(site->get("/keyed/index.html", {"-u", "alice:wonderland"}).status, 500);

    // auth-stat: a readable file passes without credentials for GET, never for PUT
    EXPECT_EQ(site->get("/stat/open.html").status, 200);
    EXPECT_EQ(site->get("/stat/open.html", {"-X", "PUT", "--data", "x"}).status, 401);
    // a path with an empty or dot element is refused before anything else
    EXPECT_EQ(site->get("/protected/../public/index.html", {"-u", "alice:wonderland"}).status, 404);

    site->stop();
    std::string log = site->errors();
    EXPECT_NE(log.find("dce-service reports: unknown user/pw alice"), std::string::npos) << log;
    EXPECT_NE(log.find("(SKH13)"), std::string::npos) << log; // websessd's status block, logged at start-up
    for (const char *secret : {"wonderland", "builder", "wwwwwwww"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(WebLogin, RelogintodceChallengesOnceThenAcceptsNewCredentials)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();
    auto first = site->get("/relogintodce", {"-u", "alice:wonderland"});
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(first.header("www-authenticate"), kRealm);
    EXPECT_EQ(site->get("/relogintodce", {"-u", "carol:wrong"}).status, 401);
    EXPECT_EQ(site->get("/relogintodce", {"-u", "carol:ledger"}).status, 204) << site->errors();
}

TEST(WebLogin, CgiRunsAsTheUserThroughTheWrapperHoldingTheUsersLogin)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();
    // with dceuid: the Unix user of the DCE name, with its groups; the forged headers gone
    auto r = site->get("/cgi-bin/whoami", {"-u", "alice:wonderland", "-H", "Kestra-Context-Cred: FILE:/forged", "-H",
                                           "KESTRA-USER-NAME: rooty", "-H", "kestra_cgipath: /bin/sh", "-H",
                                           "X_Smuggled: 1", "-H", "X-Smuggled: 2"});
    ASSERT_EQ(r.status, 200) << site->errors();
    EXPECT_EQ(line_of(r.body, "uid="), "uid=alice euid=alice gid=4242 groups=4242,4243") << r.body;
    std::string cc = line_of(r.body, "env KRB5CCNAME=");
    ASSERT_EQ(cc.rfind("env KRB5CCNAME=FILE:" + kLocal + "/var/security/creds/dcecred_", 0), 0u) << r.body;
    // the credential file named is alice's login (readable to its owner, www-data)
    EXPECT_EQ(httpdtest::slurp(cc.substr(std::strlen("env KRB5CCNAME=FILE:"))).rfind("alice\n", 0), 0u);
    EXPECT_EQ(line_of(r.body, "env HTTP_KESTRA_CONTEXT_CRED="), "env HTTP_KESTRA_CONTEXT_CRED=") << r.body;
    EXPECT_EQ(line_of(r.body, "env HTTP_KESTRA_CONTEXT_GENID="), "env HTTP_KESTRA_CONTEXT_GENID=") << r.body;
    EXPECT_EQ(line_of(r.body, "env HTTP_KESTRA_USER_NAME="), "env HTTP_KESTRA_USER_NAME=alice") << r.body;
    EXPECT_EQ(line_of(r.body, "env HTTP_X_SMUGGLED="), "env HTTP_X_SMUGGLED=2") << r.body;
    EXPECT_EQ(line_of(r.body, "env REMOTE_USER="), "env REMOTE_USER=alice") << r.body;
    EXPECT_EQ(line_of(r.body, "env DCELOCAL="), "(absent)") << r.body;
    EXPECT_EQ(r.body.find("forged"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("AUTHORIZATION"), std::string::npos) << r.body;

    // without dceuid: the server's user, who can read the login it holds
    auto www = site->get("/cgi-www/whoami", {"-u", "carol:ledger"});
    ASSERT_EQ(www.status, 200) << site->errors();
    EXPECT_EQ(line_of(www.body, "uid="), "uid=www-data euid=www-data gid=33 groups=33") << www.body;
    EXPECT_EQ(line_of(www.body, "principal="), "principal=carol") << www.body;

    // without a login the program runs directly, and no client header poses as the plug-in's
    auto open = site->get("/cgi-open/whoami", {"-H", "Kestra-Cgipath: /bin/sh", "-H", "Kestra-Context-Cred: x"});
    ASSERT_EQ(open.status, 200) << site->errors();
    EXPECT_EQ(line_of(open.body, "uid="), "uid=www-data euid=www-data gid=33 groups=33") << open.body;
    EXPECT_EQ(open.body.find("KESTRA"), std::string::npos) << open.body;
    EXPECT_EQ(line_of(open.body, "principal="), "principal=(none 171220ec)") << open.body;
}

// Three ways a login's CGI program once ran as the web server's own user: a header name
// that the CGI variables turn into the plug-in's, the global name of a user, the
// anonymous mapping. Each now runs as the login's own user, or not at all.
TEST(WebLogin, ALoginsCgiRunsAsItsOwnUserOrNotAtAllNeverAsTheServer)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config("libskyhold6.so", true, " anonymousId=\"carol\" anonymousPw=\"ledger\""));
    ASSERT_TRUE(site->running()) << site->errors();
    // "Kestra-User-Name=" would be HTTP_KESTRA_USER_NAME==victim: not an HTTP token
    for (const char *header : {"Kestra-User-Name=: victim", "Kestra-User-Name(: victim"})
        EXPECT_EQ(site->get("/cgi-bin/whoami", {"-u", "alice:wonderland", "-H", header}).status, 400) << header;

    // the global name of a user of this cell is that user
    auto global = site->get("/cgi-bin/whoami", {"-u", "/.../test.cell/alice:wonderland"});
    ASSERT_EQ(global.status, 200) << site->errors();
    EXPECT_EQ(line_of(global.body, "uid="), "uid=alice euid=alice gid=4242 groups=4242,4243") << global.body;
    EXPECT_EQ(line_of(global.body, "env HTTP_KESTRA_USER_NAME="), "env HTTP_KESTRA_USER_NAME=alice") << global.body;

    // any password as "anonymous" is carol's login, and carol has no account here
    auto anonymous = site->get("/cgi-bin/whoami", {"-u", "anonymous:anything"});
    EXPECT_EQ(anonymous.status, 500) << anonymous.body;
    EXPECT_EQ(anonymous.body.find("www-data"), std::string::npos) << anonymous.body;
    site->stop();
    EXPECT_NE(site->errors().find("skyhold_addkrb: no local account for the login's principal carol"),
              std::string::npos)
        << site->errors();
}

TEST(WebLogin, TheLoginLeavesTheRequestThreadWhenTheRequestEnds)
{
    IN_WEB_SANDBOX();
    // one request thread: the next request runs where the login was imported
    for (bool drop : {true, false}) {
        auto site = start_site(site_config("libskyhold.so", drop), 1);
        ASSERT_TRUE(site->running()) << site->errors();
        EXPECT_EQ(site->get("/protected/index.html", {"-u", "alice:wonderland"}).status, 200);
        auto next = site->get("/probe/index.html");
        EXPECT_EQ(next.status, 200);
        // without dce_log at AddLog the next request would act as alice
        EXPECT_EQ(next.header("x-context"), drop ? "none" : "alice") << drop;
    }
}

TEST(WebLogin, FiveCallsTwoSecondsApartWhileWebsessdIsDownThenItsSuccessorIsFound)
{
    IN_WEB_SANDBOX();
    setenv("RAS_TRACE", (kWeb + "/trace").c_str(), 1);
    setenv("RAS_COMPONENTS", "skw.spi", 1);
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();
    ASSERT_EQ(site->get("/protected/index.html", {"-u", "alice:wonderland"}).status, 200);
    std::string binding_file = kWeb + "/httpd.pid.bind.skyholdsm";
    pid_t websessd = pid_in(binding_file + "_pid", 0), control = pid_in(binding_file + "_pid", 1);
    ASSERT_GT(websessd, 0);
    ASSERT_EQ(::kill(control, SIGSTOP), 0);
    ASSERT_EQ(::kill(websessd, SIGKILL), 0);
    EXPECT_EQ(site->get("/protected/index.html", {"-u", "carol:ledger"}).status, 401);
    std::string trace = httpdtest::slurp(kWeb + "/trace" + std::to_string(site->pid()) + ".000");
    std::size_t sleeps = 0;
    for (std::size_t p = 0; (p = trace.find("create_session sleeping", p)) != std::string::npos; ++p)
        ++sleeps;
    // five calls, each followed by its pause
    EXPECT_EQ(sleeps, 5u) << trace;
    EXPECT_NE(site->errors().find("websessd reports error 382312470"), std::string::npos) << site->errors();
    // the control program starts a new websessd; the plug-in binds to it
    ASSERT_EQ(::kill(control, SIGCONT), 0);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        back = site->get("/protected/index.html", {"-u", "alice:wonderland"}).status == 200;
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << site->errors();
}

// With the real websessd, requests that end in each way a request can: every function of
// the plug-in leaves as often as it enters, its exit nested in its entry, each under its
// own component and source module, and the texts of the CGI service, the end-of-request
// log and the challenge are traced by the function that writes them.
TEST(WebLogin, EveryPluginFunctionExitsAsOftenAsItEntersWhicheverWayTheRequestEnds)
{
    IN_WEB_SANDBOX();
    setenv("RAS_TRACE", (kWeb + "/trace").c_str(), 1);
    // the plug-in's components: the request dump's too
    setenv("RAS_COMPONENTS", "skw.spi skw.slog", 1);
    // a second dce_log finds the login of the request gone already
    auto site = start_site(site_config() + "AddLog fn=\"dce_log\"\n");
    ASSERT_TRUE(site->running()) << site->errors();
    std::string binding_file = kWeb + "/httpd.pid.bind.skyholdsm";
    struct Case {
        const char *path;
        const char *credentials; // null: none
        int status;
        bool binding_file_away;
    } cases[] = {
        {"/protected/index.html", "alice:wonderland", 200, false},
        {"/protected/index.html", "alice:wrong", 401, false}, // websessd names the failing routine
        {"/protected/index.html", nullptr, 401, false},       // no user: nothing to log in
        {"/stat/open.html", nullptr, 200, false},             // readable by the server
        {"/stat/absent.html", nullptr, 404, false},           // no such object
        {"/relogintodce", "alice:wonderland", 401, false},
        {"/keyed/index.html", "alice:wonderland", 500, false},
        {"/protected/index.html", "alice:wonderland", 401, true}, // no binding to be had
        {"/protected/index.html", "alice:wonderland", 200, false},
        {"/cgi-bin/whoami", "alice:wonderland", 200, false}, // through the wrapper
        {"/cgi-open/whoami", nullptr, 200, false},           // no login: run directly
        {"/protected//index.html", "alice:wonderland", 404, false},
        {"/public/../protected/index.html", nullptr, 404, false},
    };
    for (const Case &c : cases) {
        if (c.binding_file_away) {
            ASSERT_EQ(::rename(binding_file.c_str(), (binding_file + ".away").c_str()), 0);
        }
        std::vector<std::string> options;
        if (c.credentials)
            options = {"-u", c.credentials};
        EXPECT_EQ(site->get(c.path, options).status, c.status) << c.path << " " << (c.credentials ? c.credentials : "");
        if (c.binding_file_away) {
            ASSERT_EQ(::rename((binding_file + ".away").c_str(), binding_file.c_str()), 0);
        }
    }
    std::string trace_file = kWeb + "/trace" + std::to_string(site->pid()) + ".000";
    site->stop();
    std::string trace = httpdtest::slurp(trace_file);
    tracebalance::Balance b = tracebalance::balance_of(trace);
    EXPECT_TRUE(b.misplaced.empty()) << b.misplaced.front() << "\n" << trace;
    EXPECT_TRUE(b.open.empty()) << b.open.back() << " never left\n" << trace;
    EXPECT_TRUE(b.stray.empty()) << b.stray.front() << "\n" << trace;
    for (const tracebalance::Traced &f : tracebalance::plugin_functions()) {
        std::string function = f.function;
        if (function == "skyhold_getsem" || function == "skyhold_relsem")
            continue; // not in this site's configuration (PluginStart.EveryFunction...)
        EXPECT_GT(b.entries[function], 0) << function << "\n" << trace;
        EXPECT_EQ(b.exits[function], b.entries[function]) << function << "\n" << trace;
        EXPECT_EQ(b.origins[function], std::set<std::string>{f.origin}) << function;
    }
    struct Text {
        const char *type, *function, *origin;
        std::string text;
    } texts[] = {
        {"data", "skyhold_send_cgi", "skw.spi service", "Encapsulation of GGI :  " + kCgi + "/whoami"},
        {"error", "dce_log", "skw.spi dce_log", "sec_login_rm_default_thrdctx_np() returns error :  "},
        {"error", "skyhold_uri_clean", "skw.spi fixuriclean", " " + kDocs + "/protected//index.html"},
        {"error", "skyhold_uri_clean", "skw.spi fixuriclean", " /../protected/index.html"},
        // the relogin URL's challenge is its own, not do_dce_restrict's
        {"data", "dce_relogon", "skw.spi pcheck", kRealm},
        {"data", "do_dce_restrict", "skw.spi pcheck", kRealm},
    };
    for (const Text &t : texts) {
        EXPECT_TRUE(tracebalance::has_record(trace, t.type, t.function, t.origin, t.text))
            << t.function << " " << t.text << "\n"
            << trace;
    }
    // the end-of-request log dumps the request's blocks into the trace
    EXPECT_NE(trace.find(" skw.slog dce-log rq->vars dce_log:"), std::string::npos) << trace;
    EXPECT_NE(site->errors().find("(SKH07)"), std::string::npos) << site->errors();
    EXPECT_NE(site->errors().find("(SKH25) Error:  DCE Skyhold sec_login_rm_default_ctx_np() returns "),
              std::string::npos)
        << site->errors();
}

// websessd killed, its control program held back: an ordinary user binds websessd's old
// port before the successor starts. The plug-in still holds the old binding, but sends
// the password only to a port websessd's user holds: the squatter receives nothing, the
// request is refused like one to a websessd that is down, and the successor logs in.
TEST(WebLogin, ASquatterOnAnEndedWebsessdsPortReceivesNoPasswordAndTheSuccessorLogsIn)
{
    IN_WEB_SANDBOX();
    auto site = start_site(site_config());
    ASSERT_TRUE(site->running()) << site->errors();
    ASSERT_EQ(site->get("/protected/index.html", {"-u", "alice:wonderland"}).status, 200);
    std::string binding_file = kWeb + "/httpd.pid.bind.skyholdsm";
    std::string binding = httpdtest::slurp(binding_file);
    std::size_t open = binding.find("ncadg_ip_udp:127.0.0.1["), close = binding.find(']', open);
    ASSERT_NE(open, std::string::npos) << binding;
    open = binding.find('[', open) + 1;
    const int port = std::stoi(binding.substr(open, close - open));
    pid_t websessd = pid_in(binding_file + "_pid", 0), control = pid_in(binding_file + "_pid", 1);
    ASSERT_GT(websessd, 0);
    ASSERT_EQ(::kill(control, SIGSTOP), 0);
    ASSERT_EQ(::kill(websessd, SIGKILL), 0);
    // nobody's socket, on the port as soon as websessd's is gone
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    setfsuid(nobody->pw_uid);
    int squatter = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    setfsuid(0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    for (int i = 0; i < 500 && !bound; ++i) {
        bound = ::bind(squatter, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (!bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bound) << std::strerror(errno);
    auto received = [&] {
        char buf[65536];
        std::size_t total = 0;
        for (ssize_t n; (n = ::recv(squatter, buf, sizeof buf, 0)) > 0;)
            total += static_cast<std::size_t>(n);
        return total;
    };
    for (const char *who : {"alice:wonderland", "carol:ledger"})
        EXPECT_EQ(site->get("/protected/index.html", {"-u", who}).status, 401) << who;
    EXPECT_EQ(received(), 0u);
    EXPECT_NE(site->errors().find("websessd reports error 382312470"), std::string::npos) << site->errors();
    // the successor writes a new binding: logins go through again, never through the squatter
    ASSERT_EQ(::kill(control, SIGCONT), 0);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        back = site->get("/protected/index.html", {"-u", "alice:wonderland"}).status == 200;
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << site->errors();
    EXPECT_EQ(received(), 0u);
    ::close(squatter);
}

TEST(WebLogin, Skyhold6StartsNothingInAServerWhoseParentIsInit)
{
    IN_WEB_SANDBOX();
    for (const char *library : {"libskyhold6.so", "libskyhold.so"}) {
        httpdtest::spit(kWeb + "/obj.conf", site_config(library));
        ::unlink((kWeb + "/port").c_str());
        ::unlink((kWeb + "/errors").c_str());
        // a server orphaned before it starts: its parent is the sandbox's init
        pid_t child = fork();
        if (child == 0) {
            if (fork() == 0) {
                while (getppid() != 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                execl(httpdtest::bin("dcehttpd").c_str(), "dcehttpd", "-c", (kWeb + "/obj.conf").c_str(), "-p", "0",
                      "-f", (kWeb + "/port").c_str(), "-e", (kWeb + "/errors").c_str(), "-P",
                      (kWeb + "/httpd.pid").c_str(), "-u", "www-data", static_cast<char *>(nullptr));
                _exit(127);
            }
            _exit(0);
        }
        waitpid(child, nullptr, 0);
        for (int i = 0; i < 1500 && httpdtest::slurp(kWeb + "/port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int port = std::atoi(httpdtest::slurp(kWeb + "/port").c_str());
        ASSERT_GT(port, 0) << library << httpdtest::slurp(kWeb + "/errors");
        bool six = std::string(library) == "libskyhold6.so";
        EXPECT_EQ(httpdtest::slurp(kWeb + "/httpd.pid.bind.skyholdsm").empty(), six) << library;
        EXPECT_EQ(httpdtest::slurp(kWeb + "/errors").find("(SKH13)") == std::string::npos, six) << library;
        std::string code;
        httpdtest::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "alice:wonderland",
                        "http://127.0.0.1:" + std::to_string(port) + "/protected/index.html"},
                       &code);
        EXPECT_EQ(code, six ? "401" : "200") << library;
        pid_t server = std::atoi(httpdtest::slurp(kWeb + "/httpd.pid").c_str());
        ASSERT_GT(server, 1);
        ::kill(server, SIGTERM);
        for (int i = 0; i < 500 && ::kill(server, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
