// skyhold_addkrb, setuid root at its fixed path in a sandbox, run by hand as the web
// server would run it and as others would try to: every refusal runs nothing.
#include "plugin_sandbox.h"

#include <dce/sec_login.h>

#include <common/file_writer.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>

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

std::vector<std::string> plus(std::vector<std::string> env, const std::vector<std::string> &more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// The test's CGI program at path, its directories made as root's (mode 0755).
void place_whoami(const std::string &path, mode_t mode = 0755, const char *owner = "root")
{
    std::filesystem::create_directories(dcehost::directory_of(path));
    std::filesystem::copy_file(httpdtest::bin("skyhold-whoami"), path,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), mode);
    chown_to(path, owner);
}

// The installation's CGI directory setting, written afresh with text, owner and mode.
void write_setting(const std::string &text, mode_t mode = 0644, const char *owner = "root")
{
    ::unlink(kCgiDirsSetting.c_str());
    httpdtest::spit(kCgiDirsSetting, text);
    ASSERT_EQ(::chmod(kCgiDirsSetting.c_str(), mode), 0);
    chown_to(kCgiDirsSetting, owner);
}

// Adds an access list entry to path (mode 0644) that lets user read and write it; false
// where the file system keeps no access lists.
bool grant_write(const std::string &path, const char *user)
{
    struct passwd *pw = getpwnam(user);
    if (!pw)
        return false;
    // the kernel's form: a version, then entries of tag, permissions and id, sorted by tag
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const std::uint32_t none = ~0u;
    std::vector<unsigned char> acl(4);
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (Entry e : {Entry{0x01, 6, none}, Entry{0x02, 6, pw->pw_uid}, Entry{0x04, 4, none}, Entry{0x10, 6, none},
                    Entry{0x20, 4, none}}) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&e);
        acl.insert(acl.end(), bytes, bytes + sizeof e);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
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
    auto place = place_whoami;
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
        {with(login_env(alice, "/bin/sh"), {named}), "the program is not in a CGI directory: /bin/sh"},
        {with(login_env(alice, "/bin/sh"), {}), "the program is not in a CGI directory: /bin/sh"},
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

// A site whose /srv/www belongs to the web server's user: that user moves the CGI directory
// aside, puts a link to /usr/bin in its place and asks for "id" as a logged-in user.
TEST(Addkrb, TheWebUsersLinkInPlaceOfTheCgiDirectoryRunsNothing)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    chown_to(kSite, "www-data");
    sandbox::Output swap = sandbox::run_capturing(
        {"/bin/sh", "-c", "mv " + kCgi + " " + kCgi + ".old && ln -s /usr/bin " + kCgi}, {.user = "www-data"});
    ASSERT_EQ(swap.status, 0) << swap.out;
    auto r = run_wrapper("www-data", plus(login_env(alice, kCgi + "/id"), {"HTTP_KESTRA_USER_NAME=alice"}));
    EXPECT_EQ(r.err, "skyhold_addkrb: a directory from / to the CGI directory is not root's or may be changed by "
                     "others: " +
                         kSite + "\n");
    EXPECT_EQ(r.out, "");
}

// Every directory from "/" down to a CGI directory is root's alone: a link at any level,
// or a directory that another user owns (the target user too) or that group or others may
// write, refuses the program, in the build's CGI directory and in one of the setting.
TEST(Addkrb, EveryDirectoryDownToTheCgiDirectoryIsRootsAloneAndNoLink)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    const std::string apps = kSite + "/apps", second = apps + "/cgi";
    place_whoami(second + "/whoami");
    write_setting(kCgi + "\n" + second + "\n");
    auto run_as_alice = [&](const std::string &program) {
        return run_wrapper("www-data", plus(login_env(alice, program), {"HTTP_KESTRA_USER_NAME=alice"}));
    };
    for (const std::string &program : {kCgi + "/whoami", second + "/whoami"})
        ASSERT_NE(run_as_alice(program).out.find("uid=alice euid=alice"), std::string::npos) << program;

    const std::string not_plain = "a directory from / to the CGI directory is missing, a link or not a directory: ";
    const std::string not_roots = "a directory from / to the CGI directory is not root's or may be changed by others: ";
    auto to_root = [](const std::string &d) {
        ASSERT_EQ(::chown(d.c_str(), 0, 0), 0) << d;
        ASSERT_EQ(::chmod(d.c_str(), 0755), 0) << d;
    };
    struct Change {
        const char *what;
        std::function<void(const std::string &)> make, undo;
        const std::string &fault;
    } changes[] = {
        {"a link to the same tree",
         [](const std::string &d) {
             ASSERT_EQ(::rename(d.c_str(), (d + ".real").c_str()), 0) << d;
             ASSERT_EQ(::symlink((d.substr(d.rfind('/') + 1) + ".real").c_str(), d.c_str()), 0) << d;
         },
         [](const std::string &d) {
             ASSERT_EQ(::unlink(d.c_str()), 0) << d;
             ASSERT_EQ(::rename((d + ".real").c_str(), d.c_str()), 0) << d;
         },
         not_plain},
        {"the web server's user's", [](const std::string &d) { chown_to(d, "www-data"); }, to_root, not_roots},
        {"the target user's", [](const std::string &d) { chown_to(d, "alice"); }, to_root, not_roots},
        {"writable by its group", [](const std::string &d) { ::chmod(d.c_str(), 0775); }, to_root, not_roots},
        {"writable by all, sticky", [](const std::string &d) { ::chmod(d.c_str(), 01777); }, to_root, not_roots},
    };
    struct Level {
        std::string dir, program;
    } levels[] = {
        {kSite, kCgi + "/whoami"}, {kCgi, kCgi + "/whoami"}, {apps, second + "/whoami"}, {second, second + "/whoami"}};
    for (const Level &level : levels)
        for (const Change &change : changes) {
            change.make(level.dir);
            auto r = run_as_alice(level.program);
            EXPECT_EQ(r.err, "skyhold_addkrb: " + change.fault + level.dir + "\n") << level.dir << " " << change.what;
            EXPECT_EQ(r.out, "") << level.dir << " " << change.what;
            change.undo(level.dir);
        }
    // what the table changed is undone: both run again
    for (const std::string &program : {kCgi + "/whoami", second + "/whoami"})
        EXPECT_NE(run_as_alice(program).out.find("uid=alice euid=alice"), std::string::npos) << program;
}

// The setting of the CGI directories counts only as a regular file of root's, of mode 0644
// or stricter, reached through directories only root can change, and saying nothing
// unclear; any other setting runs nothing at all (never the build's directory instead).
TEST(Addkrb, TheCgiDirectorySettingCountsOnlyWhenRootAloneCanChangeIt)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    const std::string second = kSite + "/apps/cgi", etc = kLocal + "/etc";
    place_whoami(second + "/whoami");
    const std::string good = second + "\n";
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"the web server's user's", [&] { write_setting(good, 0644, "www-data"); },
         "the CGI directory setting is not root's or is open beyond mode 0644: " + kCgiDirsSetting},
        {"the target user's", [&] { write_setting(good, 0600, "alice"); },
         "the CGI directory setting is not root's or is open beyond mode 0644: " + kCgiDirsSetting},
        {"writable by its group", [&] { write_setting(good, 0664); },
         "the CGI directory setting is not root's or is open beyond mode 0644: " + kCgiDirsSetting},
        {"writable by others", [&] { write_setting(good, 0646); },
         "the CGI directory setting is not root's or is open beyond mode 0644: " + kCgiDirsSetting},
        {"root's, mode 0644, with an access entry that lets the web server's user write",
         [&] {
             write_setting(good);
             if (!grant_write(kCgiDirsSetting, "www-data")) // no access lists here: the mask alone
                 ::chmod(kCgiDirsSetting.c_str(), 0664);
             EXPECT_EQ(
                 sandbox::run_capturing({"/bin/sh", "-c", "test -w " + kCgiDirsSetting}, {.user = "www-data"}).status,
                 0);
         },
         "the CGI directory setting is not root's or is open beyond mode 0644: " + kCgiDirsSetting},
        {"a link to a good setting",
         [&] {
             httpdtest::spit(etc + "/elsewhere", good);
             ASSERT_EQ(::symlink("elsewhere", kCgiDirsSetting.c_str()), 0);
         },
         "the CGI directory setting is a link or not a regular file: " + kCgiDirsSetting},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(kCgiDirsSetting.c_str(), 0644), 0); },
         "the CGI directory setting is a link or not a regular file: " + kCgiDirsSetting},
        {"in a directory of the web server's user's",
         [&] {
             write_setting(good);
             chown_to(etc, "www-data");
         },
         "a directory on the way to the CGI directory setting is not root's or may be changed by others: " + etc},
        {"in a directory writable by its group",
         [&] {
             write_setting(good);
             ::chmod(etc.c_str(), 0775);
         },
         "a directory on the way to the CGI directory setting is not root's or may be changed by others: " + etc},
        {"behind a link",
         [&] {
             write_setting(good);
             ASSERT_EQ(::rename(etc.c_str(), (etc + ".real").c_str()), 0);
             ASSERT_EQ(::symlink("etc.real", etc.c_str()), 0);
         },
         "a directory on the way to the CGI directory setting is a link or not a directory: " + etc},
        {"a relative line", [&] { write_setting(good + "cgi-bin\n"); },
         "the CGI directory setting has a line that is not an absolute path of plain names: cgi-bin"},
        {"a line with ..", [&] { write_setting("# ours\n" + kCgi + "/../apps/cgi\n"); },
         "the CGI directory setting has a line that is not an absolute path of plain names: " + kCgi + "/../apps/cgi"},
        {"a line with //", [&] { write_setting(kSite + "//apps/cgi\n"); },
         "the CGI directory setting has a line that is not an absolute path of plain names: " + kSite + "//apps/cgi"},
    };
    for (const Case &c : cases) {
        c.make();
        for (const std::string &program : {second + "/whoami", kCgi + "/whoami"}) {
            auto r = run_wrapper("www-data", plus(login_env(alice, program), {"HTTP_KESTRA_USER_NAME=alice"}));
            EXPECT_EQ(r.err, "skyhold_addkrb: " + c.why + "\n") << c.what << " " << program;
            EXPECT_EQ(r.out, "") << c.what << " " << program;
        }
        // back to a root-owned etc without a setting
        if (::unlink(etc.c_str()) == 0) {
            ASSERT_EQ(::rename((etc + ".real").c_str(), etc.c_str()), 0);
        }
        ::unlink(kCgiDirsSetting.c_str());
        ASSERT_EQ(::chown(etc.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
    }
}

// A site whose server maps programs to a place of its own names it in the setting: the
// programs there run as the login's user, scripts included; the setting replaces the
// build's directory rather than adding to it.
TEST(Addkrb, ADirectoryOfTheSettingRunsProgramsAndScriptsAsTheUser)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    const std::string second = kSite + "/apps/cgi";
    place_whoami(second + "/whoami");
    httpdtest::spit(second + "/hello.sh", "#!/bin/sh\necho \"script as $(id -un) in $(pwd)\"\n", 0755);
    write_setting("# the programs of the migrated server\n  " + second + "  \n\n", 0600);
    auto r = run_wrapper("www-data", plus(login_env(alice, second + "/whoami"), {"HTTP_KESTRA_USER_NAME=alice"}));
    EXPECT_NE(r.out.find("uid=alice euid=alice gid=4242 groups=4242,4243\n"), std::string::npos) << r.out << r.err;
    r = run_wrapper("www-data", plus(login_env(alice, second + "/hello.sh"), {"HTTP_KESTRA_USER_NAME=alice"}));
    EXPECT_EQ(r.out, "script as alice in " + second + "\n") << r.err;
    r = run_wrapper("www-data", plus(login_env(alice, kCgi + "/whoami"), {"HTTP_KESTRA_USER_NAME=alice"}));
    EXPECT_EQ(r.err, "skyhold_addkrb: the program is not in a CGI directory: " + kCgi + "/whoami\n");
    EXPECT_EQ(r.out, "");
}

// What runs is the program that was checked, whatever its name holds by the start: the
// test holds the wrapper at its first open of the group file (the switch to the user,
// after the check), puts another program under the checked name (a file of its own, or a
// whole directory), and lets it go on.
TEST(Addkrb, AProgramSwappedAfterTheCheckIsNotWhatRuns)
{
    IN_WEB_SANDBOX();
    auto alice = alice_login();
    const std::string program = kCgi + "/whoami";
    auto another = [](const std::string &path) { httpdtest::spit(path, "#!/bin/sh\necho swapped\n", 0755); };
    struct Swap {
        const char *what;
        std::function<void()> make, undo;
    } swaps[] = {
        {"the program",
         [&] {
             EXPECT_EQ(::rename(program.c_str(), (program + ".checked").c_str()), 0);
             another(program);
         },
         [&] { EXPECT_EQ(::rename((program + ".checked").c_str(), program.c_str()), 0); }},
        {"the CGI directory",
         [&] {
             EXPECT_EQ(::rename(kCgi.c_str(), (kCgi + ".checked").c_str()), 0);
             ::mkdir(kCgi.c_str(), 0755);
             another(program);
         },
         [&] {
             std::filesystem::remove_all(kCgi);
             EXPECT_EQ(::rename((kCgi + ".checked").c_str(), kCgi.c_str()), 0);
         }},
    };
    int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fan < 0)
        GTEST_SKIP() << "this kernel gives no fanotify permission events: " << std::strerror(errno);
    ASSERT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, "/etc/group"), 0) << std::strerror(errno);
    for (const Swap &swap : swaps) {
        std::atomic<bool> done{false};
        Outcome r;
        std::thread wrapper([&] {
            r = run_wrapper("www-data", plus(login_env(alice, program), {"HTTP_KESTRA_USER_NAME=alice"}));
            done = true;
        });
        bool swapped = false;
        while (!done) {
            pollfd p{fan, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t n = ::read(fan, buf, sizeof buf);
            for (auto *m = reinterpret_cast<fanotify_event_metadata *>(buf); n > 0 && FAN_EVENT_OK(m, n);
                 m = FAN_EVENT_NEXT(m, n)) {
                if (!swapped && httpdtest::slurp("/proc/" + std::to_string(m->pid) + "/comm") == "skyhold_addkrb\n") {
                    swap.make();
                    swapped = true;
                }
                fanotify_response allow{m->fd, FAN_ALLOW};
                EXPECT_EQ(::write(fan, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
                ::close(m->fd);
            }
        }
        wrapper.join();
        EXPECT_TRUE(swapped) << swap.what;
        EXPECT_NE(r.out.find("uid=alice euid=alice"), std::string::npos) << swap.what << ": " << r.out << r.err;
        EXPECT_EQ(r.out.find("swapped"), std::string::npos) << swap.what << ": " << r.out;
        if (swapped)
            swap.undo();
    }
    ::close(fan);
}
