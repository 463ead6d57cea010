// skyhold_addkrb, setuid root at its fixed path in a sandbox, run by hand as the web
// server would run it and as others would try to: every refusal runs nothing.
#include "plugin_sandbox.h"

#include <dce/sec_login.h>

#include <common/file_writer.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

using namespace websandbox;

namespace {

struct Outcome {
    std::string out, err;
};

// Runs the wrapper as user with exactly env and args; stdout and stderr apart.
Outcome run_wrapper(const char *user, const std::vector<std::string> &env, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv{"/usr/bin/skyhold_addkrb"};
    argv.insert(argv.end(), args.begin(), args.end());
    sandbox::Output o = sandbox::run_capturing(argv, {.split = true, .env = env, .user = user});
    EXPECT_EQ(o.status, 0);
    return {o.out, o.err};
}

// A login, exported: the credential name and the generation id. Made as www-data, the
// owner of the cell store (as websessd makes it).
std::pair<std::string, std::string> login_of(const char *user, const char *password)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd *www = getpwnam("www-data");
        if (!www || setresgid(www->pw_gid, www->pw_gid, www->pw_gid) != 0 ||
            setresuid(www->pw_uid, www->pw_uid, www->pw_uid) != 0)
            _exit(1);
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(user)), 0, &lc, &st);
        sec_passwd_rec_t pw{};
        pw.key.key_type = sec_passwd_plain;
        pw.key.tagged_union.plain = reinterpret_cast<unsigned char *>(const_cast<char *>(password));
        if (!sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st))
            _exit(2);
        idl_byte buf[1030];
        unsigned32 used = 0, needed = 0;
        sec_login_export_context(lc, sizeof buf, buf, &used, &needed, &st);
        if (st != 0 || ::write(fds[1], buf, used) != static_cast<ssize_t>(used))
            _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[2048];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string cred = text.c_str();
    std::string genid = cred.size() < text.size() ? std::string(text.c_str() + cred.size() + 1) : "";
    return {cred, genid};
}

std::pair<std::string, std::string> alice_login() { return login_of("alice", "wonderland"); }

std::vector<std::string> login_env(const std::pair<std::string, std::string> &login, const std::string &program)
{
    return {"HTTP_KESTRA_CONTEXT_CRED=" + login.first, "HTTP_KESTRA_CONTEXT_GENID=" + login.second,
            "HTTP_KESTRA_CGIPATH=" + program};
}

} // namespace

TEST(Addkrb, RunsTheProgramAsTheUserWithTheLoginAndOnlyTheListedEnvironment)
{
    IN_WEB_SANDBOX();
    auto [cred, genid] = alice_login();
    std::string program = kCgi + "/whoami";
    auto r = run_wrapper("www-data", {"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CONTEXT_GENID=" + genid,
                                      "HTTP_KESTRA_CGIPATH=" + program, "HTTP_KESTRA_USER_NAME=alice", "HTTP_X_REAL=2",
                                      "REQUEST_METHOD=GET", "LD_PRELOAD=/nonexistent.so", "DCELOCAL=/tmp/elsewhere",
                                      "PATH=/tmp/evil:/usr/bin", "IFS=/", "BASH_ENV=/tmp/evil.sh",
                                      "KRB5CCNAME=FILE:/tmp/other", "LANG=C"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("uid=alice euid=alice gid=4242 groups=4242,4243\n"), std::string::npos) << r.out;
    for (const char *kept :
         {"env HTTP_X_REAL=2\n", "env REQUEST_METHOD=GET\n", "env PATH=/usr/local/bin:/usr/bin:/bin\n",
          "env HTTP_KESTRA_CONTEXT_CRED=\n", "env HTTP_KESTRA_CONTEXT_GENID=\n", "env LANG=C\n", "env USER=alice\n"})
        EXPECT_NE(r.out.find(kept), std::string::npos) << kept << r.out;
    EXPECT_NE(r.out.find("env KRB5CCNAME=" + cred + "\n"), std::string::npos) << r.out;
    for (const char *gone : {"LD_PRELOAD", "DCELOCAL", "/tmp/evil", "IFS=", "BASH_ENV", "/tmp/other", genid.c_str()})
        EXPECT_EQ(r.out.find(gone), std::string::npos) << gone << r.out;

    // the login decides whose program it is, whatever name comes with it; without a name
    // the server's own user runs it
    for (const char *name : {"HTTP_KESTRA_USER_NAME=no-such-user", "HTTP_KESTRA_USER_NAME=www-data",
                             "HTTP_KESTRA_USER_NAME=/.../test.cell/alice"}) {
        r = run_wrapper("www-data", {"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CONTEXT_GENID=" + genid,
                                     "HTTP_KESTRA_CGIPATH=" + program, name});
        EXPECT_NE(r.out.find("uid=alice euid=alice gid=4242 groups=4242,4243\n"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.find("env HTTP_KESTRA_USER_NAME=alice\n"), std::string::npos) << r.out;
    }
    r = run_wrapper("www-data", login_env({cred, genid}, kCgiWww + "/whoami"));
    EXPECT_NE(r.out.find("uid=www-data euid=www-data gid=33 groups=33\n"), std::string::npos) << r.out << r.err;
}

TEST(Addkrb, RefusesOtherCallersRootMissingOrBadLoginsAndRunsNothing)
{
    IN_WEB_SANDBOX();
    auto [cred, genid] = alice_login();
    std::string program = kCgi + "/whoami";
    std::vector<std::string> good{"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CONTEXT_GENID=" + genid,
                                  "HTTP_KESTRA_CGIPATH=" + program};
    auto with = [&](std::vector<std::string> env, std::vector<std::string> more) {
        env.insert(env.end(), more.begin(), more.end());
        return env;
    };
    struct Case {
        const char *caller;
        std::vector<std::string> env;
        const char *why;
    } cases[] = {
        {"root", with(good, {"HTTP_KESTRA_USER_NAME=alice"}), "not called by the web server's user www-data"},
        {"daemon", with(good, {"HTTP_KESTRA_USER_NAME=alice"}), "not called by the web server's user www-data"},
        {"alice", with(good, {"HTTP_KESTRA_USER_NAME=alice"}), "not called by the web server's user www-data"},
        {"www-data", {"HTTP_KESTRA_CGIPATH=" + program}, "no login context"},
        {"www-data", {"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CGIPATH=" + program}, "no login context"},
        {"www-data",
         {"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CONTEXT_GENID=not-its-id", "HTTP_KESTRA_CGIPATH=" + program},
         "the login context cannot be imported"},
        {"www-data",
         {"HTTP_KESTRA_CONTEXT_CRED=FILE:/etc/shadow", "HTTP_KESTRA_CONTEXT_GENID=" + genid,
          "HTTP_KESTRA_CGIPATH=" + program},
         "the login context cannot be imported"},
        {"www-data", {"HTTP_KESTRA_CONTEXT_CRED=" + cred, "HTTP_KESTRA_CONTEXT_GENID=" + genid}, "no program named"},
    };
    for (auto &c : cases) {
        auto r = run_wrapper(c.caller, c.env);
        EXPECT_EQ(r.err, std::string("skyhold_addkrb: ") + c.why + "\n") << c.caller;
        EXPECT_EQ(r.out, "") << c.caller << ": " << r.out;
    }
}

// The web server's account (or anyone who has it) calls the wrapper with hostile
// variables: another user's name twice over, a program outside the CGI directory or one
// that others can change, a login whose user is a system account or has no account here.
// Nothing runs, and each refusal says why.
TEST(Addkrb, HostileVariablesRunNothingAndSayWhy)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    std::string program = kCgi + "/whoami";
    auto place = [](const std::string &path, mode_t mode, const char *owner) {
        std::filesystem::create_directories(dcehost::directory_of(path));
        std::filesystem::copy_file(httpdtest::bin("skyhold-whoami"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
        chown_to(path, owner);
    };
    place(kCgi + "/group-writable", 0775, "root");
    place(kCgi + "/daemons", 0755, "daemon");
    place(kCgi + "/alices", 0755, "alice");
    place(kCgi + "/www-owned/whoami", 0755, "root");
    chown_to(kCgi + "/www-owned", "www-data");
    ASSERT_EQ(::symlink("/bin/sh", (kCgi + "/sh").c_str()), 0);
    ASSERT_EQ(::symlink(kSite.c_str(), (kCgi + "/up").c_str()), 0);
    auto with = [&](std::vector<std::string> env, std::vector<std::string> more) {
        env.insert(env.end(), more.begin(), more.end());
        return env;
    };
    const std::string named = "HTTP_KESTRA_USER_NAME=alice";
    struct Case {
        std::vector<std::string> env;
        std::string why;
    } cases[] = {
        // a client's "Kestra-User-Name=" header beside the plug-in's own
        {with(login_env(alice, program), {named, "HTTP_KESTRA_USER_NAME==victim"}),
         "the environment holds this variable twice: HTTP_KESTRA_USER_NAME"},
        {with(login_env(alice, program), {"HTTP_KESTRA_USER_NAME==victim", named}),
         "the environment holds this variable twice: HTTP_KESTRA_USER_NAME"},
        {with(login_env(alice, "/bin/sh"), {named}), "the program is not in the CGI directory: /bin/sh"},
        {with(login_env(alice, "/bin/sh"), {}), "the program is not in the CGI directory: /bin/sh"},
        {with(login_env(alice, kCgi + "/../../../bin/sh"), {named}),
         "the program's path has an empty, '.' or '..' element: " + kCgi + "/../../../bin/sh"},
        {with(login_env(alice, kCgi + "//whoami"), {named}),
         "the program's path has an empty, '.' or '..' element: " + kCgi + "//whoami"},
        {with(login_env(alice, kCgi + "/sh"), {named}),
         "the program is missing, a link or not a regular file: " + kCgi + "/sh"},
        {with(login_env(alice, kCgi + "/up/cgi-open/whoami"), {named}),
         "a directory on the program's path is missing or a link: " + kCgi + "/up/cgi-open/whoami"},
        {with(login_env(alice, kCgi + "/group-writable"), {named}),
         "the program is not owned by root or the user, or may be changed by others: " + kCgi + "/group-writable"},
        {with(login_env(alice, kCgi + "/daemons"), {named}),
         "the program is not owned by root or the user, or may be changed by others: " + kCgi + "/daemons"},
        // alice's own program is hers to run, never the server's
        {with(login_env(alice, kCgi + "/alices"), {}),
         "the program is not owned by root or the user, or may be changed by others: " + kCgi + "/alices"},
        {with(login_env(alice, kCgi + "/www-owned/whoami"), {named}),
         "a directory on the program's path may be changed by others: " + kCgi + "/www-owned/whoami"},
        {with(login_env(login_of("bob", "builder"), program), {"HTTP_KESTRA_USER_NAME=bob"}),
         "will not run a program as a system account for bob"},
        {with(login_env(login_of("carol", "ledger"), program), {"HTTP_KESTRA_USER_NAME=alice"}),
         "no local account for the login's principal carol"},
    };
    for (auto &c : cases) {
        auto r = run_wrapper("www-data", c.env, {"-c", "id"});
        EXPECT_EQ(r.err, "skyhold_addkrb: " + c.why + "\n") << c.env[2];
        EXPECT_EQ(r.out, "") << c.env[2] << ": " << r.out;
    }
    // alice's own program runs as alice
    auto r = run_wrapper("www-data", with(login_env(alice, kCgi + "/alices"), {named}));
    EXPECT_NE(r.out.find("uid=alice euid=alice"), std::string::npos) << r.out << r.err;
}
