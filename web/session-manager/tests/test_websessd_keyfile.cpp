// The key-file gate of websessd: a login from a key table only for a caller on this host
// that proves the host's own DCE login, and only from a table nobody else could have
// written. Refusals come before any key is read: status 0x17122080, failure id 5.
#include "websessd_sandbox.h"

#include <dce/sec_key_mgmt.h>

#include <grp.h>

using namespace websessd_test;

namespace {

// Runs body as the user nobody (the installation's owner) in a child; its text comes back.
std::string as_nobody(const std::function<std::string()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        struct passwd *pw = getpwnam("nobody");
        if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(2);
        std::string out = body();
        if (::write(p[1], out.data(), out.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// create_session with "KEYFILE:<table>" for user, through a binding authenticated as
// principal (none: unauthenticated), whose credential file is rewritten to name claimed
// when given; "<status> <failure id>".
std::string keyfile_call(const std::string &file, const char *principal, const char *password, const std::string &user,
                         const std::string &table, const char *claimed = nullptr)
{
    return as_nobody([&] {
        handle_t h = nullptr;
        unsigned32 st;
        std::string b = binding_of(file);
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(b.data()), &h, &st);
        sec_login_handle_t lc = nullptr;
        if (principal != nullptr) {
            error_status_t est;
            sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(principal)), 0, &lc, &est);
            sec_passwd_rec_t pw{};
            pw.key.key_type = sec_passwd_plain;
            pw.key.tagged_union.plain = reinterpret_cast<unsigned char *>(const_cast<char *>(password));
            if (!sec_login_validate_identity(lc, &pw, nullptr, nullptr, &est))
                return std::string("login failed");
            if (claimed != nullptr) {
                char name[32];
                std::snprintf(name, sizeof name, "/dcecred_%08x", sec_login_inq_pag(lc, &est));
                std::string cred = dcelocal() + "/var/security/creds" + name;
                std::string text = webtest::read_file(cred);
                webtest::write_file(cred, claimed + text.substr(text.find('\n')));
            }
            rpc_binding_set_auth_info(h, nullptr, rpc_c_protect_level_default, rpc_c_authn_dce_secret, lc,
                                      rpc_c_authz_name, &st);
        }
        counted_string *u = counted(user), *p = counted("KEYFILE:" + table), *ex = nullptr, *cred = nullptr;
        idl_long_int number = 0, failure = -1;
        error_status_t status = create_session(h, u, p, &ex, &cred, &number, &failure);
        char text[64];
        std::snprintf(text, sizeof text, "%x %d", status, failure);
        if (lc != nullptr) {
            error_status_t est;
            sec_login_purge_context(&lc, &est);
        }
        return std::string(text);
    });
}

TEST(WebsessdKeyfile, OnlyTheHostsLoginGetsKeyTableLogins)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    setenv("DCEHOST_TIME_SCALE", "100", 1);
    make_installation();
    std::string fixture = dcelocal() + "/host.fixture";
    webtest::write_file(fixture, "principal hosts/h1/self 3001\n"
                                 "account hosts/h1/self staff none =machine \"\" / /bin/false 0 0 -\n");
    // loaded by the store's owner: root opens no store another user owns
    ASSERT_EQ(run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", bin + "dcecell", "load",
                   fixture}),
              0);
    // alice's key in a table of the installation's owner
    std::string keys = dcelocal() + "/keys";
    ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(::chown(keys.c_str(), 65534, 65534), 0);
    std::string table = keys + "/web.keytab";
    ASSERT_EQ(as_nobody([&] {
                  sec_passwd_rec_t key{};
                  key.key.key_type = sec_passwd_plain;
                  key.key.tagged_union.plain = reinterpret_cast<unsigned char *>(const_cast<char *>("alice-key"));
                  sec_timeval_period_t gc;
                  error_status_t st;
                  sec_key_mgmt_change_key(rpc_c_authn_dce_secret, const_cast<char *>(table.c_str()),
                                          reinterpret_cast<idl_char *>(const_cast<char *>("alice")), 0, &key, &gc, &st);
                  return std::to_string(st);
              }),
              "0");

    std::string file = binding_file();
    pid_t sm = fork();
    if (sm == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(websessd.c_str(), websessd.c_str(), file.c_str(), "nobody", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return complete(file); }));

    const char *host = "hosts/h1/self";
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", table), "0 0");
    // a table that holds no key of the user
    std::string carol = keyfile_call(file, host, "machine", "carol", table);
    EXPECT_EQ(carol.substr(carol.find(' ')), " 8") << carol;

    // refused before any key is read, though a session of that table exists now
    EXPECT_EQ(keyfile_call(file, nullptr, nullptr, "alice", table), "17122080 5") << "unauthenticated";
    EXPECT_EQ(keyfile_call(file, "alice", "wonderland", "alice", table), "17122080 5") << "not the host";
    // a login whose files were rewritten to name the host names nobody: the runtime refuses
    // the call before it reaches the gate
    EXPECT_EQ(keyfile_call(file, "alice", "wonderland", "alice", table, host), "171220e9 -1");
    std::string link = dcelocal() + "/web/link.keytab";
    ASSERT_EQ(::symlink(table.c_str(), link.c_str()), 0);
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", link), "17122080 5") << "a link";
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", keys + "/../keys/web.keytab"), "17122080 5") << "..";
    ASSERT_EQ(::chmod(table.c_str(), 0620), 0);
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", table), "17122080 5") << "group-writable";
    ASSERT_EQ(::chmod(table.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(keys.c_str(), 0777), 0);
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", table), "17122080 5") << "open directory";
    ASSERT_EQ(::chmod(keys.c_str(), 0700), 0);
    ASSERT_EQ(::chown(table.c_str(), 1, 1), 0);
    EXPECT_EQ(keyfile_call(file, host, "machine", "alice", table), "17122080 5") << "another owner";
    kill(sm, SIGTERM);
    waitpid(sm, nullptr, 0);
}

} // namespace
