// A local user logs in through Linux-PAM (pamtester: authenticate, then setcred, which
// hands him the login's credential files), rewrites the files as he pleases and calls
// the servers that admit callers by name: certmapd (only the security service, dce-rgy,
// may map certificates) and dced (host data readable by alice alone, or by dce-rgy
// alone). Whatever the files then claim, the servers see no caller; the files as the
// login made them still speak for alice.
#include "certmapd_site.h"

#include <sandbox/sandbox_test.h>
#include <test_support/host_needs.h>

#include <dce/dce_error.h>
#include <dce/rpcns.h>
#include <pkc/idms_if.h>

#include <grp.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

using namespace certmapd_site;

namespace {

constexpr uid_t alice_uid = 1001;
constexpr gid_t alice_gid = 300;

// Becomes alice for good (in a child about to exec or exit).
bool become_alice()
{
    return setgroups(0, nullptr) == 0 && setresgid(alice_gid, alice_gid, alice_gid) == 0 &&
           setresuid(alice_uid, alice_uid, alice_uid) == 0;
}

// Runs argv as alice holding the login ccname names; its exit code, its output in *out.
int as_alice(const std::vector<std::string> &argv, const std::string &ccname, std::string *out)
{
    const std::string path = dcelocal() + "/alice.out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "KRB5CCNAME=", 11) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("KRB5CCNAME=" + ccname);
    std::vector<char *> env;
    for (auto &e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    dcehost::RunOptions o;
    o.stdout_fd = o.stderr_fd = fd;
    o.env = env.data();
    o.uid = alice_uid; // no supplementary groups, as become_alice
    o.gid = alice_gid;
    dcehost::RunResult r;
    int started = dcehost::run_program(argv, o, &r);
    close(fd);
    *out = pkitest::slurp(path);
    return started == 0 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

// Rewrites a file in place as alice, as she may her own files in a directory she may
// not write.
bool write_as_alice(const std::string &path, const std::string &text)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!become_alice())
            _exit(126);
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
        _exit(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// pamtester with the password on its standard input; its exit code and output.
int pamtester(const std::vector<std::string> &args, const std::string &input, std::string *out)
{
    const std::string in = dcelocal() + "/pamtester.in";
    pkitest::spill(in, input);
    int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> argv{"/usr/bin/pamtester"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dcelocal() + "/pamtester.out";
    int out_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dcehost::RunOptions o;
    o.stdin_fd = fd;
    o.stdout_fd = o.stderr_fd = out_fd;
    dcehost::RunResult r;
    int rc = dcehost::run_program(argv, o, &r);
    close(fd);
    close(out_fd);
    *out = pkitest::slurp(log);
    return rc != 0 ? -1 : dcehost::exit_code_of(r);
}

// certmapd's string binding, looked up as root (alice may not read the cell's namespace;
// the interface record of the server's stub names the interface as well as the client's).
std::string certmapd_binding()
{
    rpc_ns_handle_t import;
    rpc_binding_handle_t h = nullptr;
    unsigned32 st;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_default,
                                reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:/idms")), idms_v1_0_s_ifspec,
                                nullptr, &import, &st);
    if (st == rpc_s_ok)
        rpc_ns_binding_import_next(import, &h, &st);
    unsigned32 ignored;
    rpc_ns_binding_import_done(&import, &ignored);
    if (st != rpc_s_ok)
        return {};
    rpc_ep_resolve_binding(h, idms_v1_0_s_ifspec, &st);
    unsigned_char_p_t text = nullptr;
    if (st == rpc_s_ok)
        rpc_binding_to_string_binding(h, &text, &st);
    std::string out = st == rpc_s_ok ? reinterpret_cast<char *>(text) : "";
    rpc_string_free(&text, &ignored);
    rpc_binding_free(&h, &ignored);
    return out;
}

std::string status_word(unsigned32 st)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x ", st);
    return buf;
}

// The main credential file handed to alice.
std::string alices_credential_file()
{
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dcelocal() + "/var/security/creds", ec)) {
        const std::string name = e.path().filename();
        struct stat st {};
        if (name.rfind("dcecred_", 0) == 0 && name.size() == 16 && lstat(e.path().c_str(), &st) == 0 &&
            st.st_uid == alice_uid)
            return e.path();
    }
    return {};
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

TEST(ForgedLogin, CredentialFilesEditedAfterSetcredNameNoCaller)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    GTEST_SKIP() << "pamtester cannot load a module built with AddressSanitizer";
#endif
    NEED_PROGRAM("/usr/bin/pamtester");
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_installation(file("settings.ini"));
    ASSERT_EQ(run({bin + "dcecell", "load", std::string(DCEHOST_TEST_DIR) + "/forged_login.cell"}), 0);
    std::filesystem::create_symlink(bin + "cellpamhelp", dcelocal() + "/bin/cellpamhelp");

    // the login service, and alice as a local user of this host, in private copies
    const std::string pamd = dcelocal() + "/pam.d", passwd = dcelocal() + "/passwd";
    std::filesystem::create_directories(pamd);
    std::ofstream(pamd + "/dcelogin") << "auth required " << DCEHOST_BINARY_DIR << "/lib/pam_cell.so\n";
    pkitest::spill(passwd, pkitest::slurp("/etc/passwd") + "alice:x:1001:300::/tmp:/bin/sh\n");
    chmod(passwd.c_str(), 0644);
    ASSERT_EQ(mount(pamd.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
    // alice reaches her files through the installation's directories, as on a host (the
    // sandbox's umask made them private), and reads the certificate she sends
    const std::string creds = dcelocal() + "/var/security/creds";
    std::filesystem::create_directories(creds);
    for (const std::string &d : {dcelocal(), dcelocal() + "/var", dcelocal() + "/var/security", creds})
        chmod(d.c_str(), 0755);
    const std::string certificate = dcelocal() + "/alice.der";
    pkitest::spill(certificate, pkitest::slurp(file("alice.der")));
    chmod(certificate.c_str(), 0644);

    Server certmapd;
    ASSERT_TRUE(answering(certmapd.pid)) << pkitest::slurp(certmapd.log);
    dcehost::RunOptions o;
    o.stdin_fd = o.stdout_fd = o.stderr_fd = dcehost::RunOptions::kDevNull;
    o.wait = false;
    dcehost::RunResult dced;
    ASSERT_EQ(dcehost::run_program({dcelocal() + "/bin/dced"}, o, &dced), 0);
    bool dced_up = false;
    for (int i = 0; i < 1500 && !(dced_up = run({bin + "dcedread", "hostdata"}) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dced_up);

    std::string out;
    ASSERT_EQ(pamtester({"dcelogin", "alice", "authenticate", "setcred(PAM_ESTABLISH_CRED)"}, "wonderland\n", &out), 0)
        << out;
    const std::string cred = alices_credential_file();
    ASSERT_FALSE(cred.empty()) << "setcred gives alice her login's files";
    const std::string ccname = "FILE:" + cred, main = pkitest::slurp(cred), data = pkitest::slurp(cred + ".data");
    ASSERT_EQ(data.rfind("validated\n", 0), 0u) << data;
    const std::string binding = certmapd_binding();
    ASSERT_FALSE(binding.empty());
    const std::vector<std::string> map_as_alice{bin + "idms-call", "-c", "-b", binding, certificate};
    const std::vector<std::string> read_as_alice{bin + "dcedread", "-l", "hostdata"};

    // her own login: a caller, but not the security service; her own host data only
    EXPECT_EQ(as_alice(map_as_alice, ccname, &out), 1);
    EXPECT_EQ(out, status_word(0x1328401d) + "\n");
    EXPECT_EQ(as_alice(read_as_alice, ccname, &out), 0);
    EXPECT_NE(out.find("for alice"), std::string::npos) << out;
    EXPECT_EQ(out.find("for the security service"), std::string::npos) << out;

    const std::string generation = main.substr(main.rfind('\n', main.size() - 2) + 1, 32);
    std::string other_generation = generation;
    other_generation[0] = other_generation[0] == 'a' ? 'b' : 'a';
    const std::string as_rgy = replaced(main, "alice\n", "dce-rgy\n");
    const std::string certified = replaced(data, "validated", "certified");
    struct {
        const char *what;
        std::string main, data;
    } edits[] = {
        {"principal dce-rgy", as_rgy, data},
        {"principal dce-rgy, certified", as_rgy, certified},
        {"certified", main, certified},
        {"another generation", replaced(main, generation, other_generation), data},
    };
    for (const auto &e : edits) {
        ASSERT_NE(e.main + e.data, main + data) << e.what;
        ASSERT_TRUE(write_as_alice(cred, e.main)) << e.what;
        ASSERT_TRUE(write_as_alice(cred + ".data", e.data)) << e.what;
        as_alice(map_as_alice, ccname, &out);
        EXPECT_EQ(out, status_word(sec_login_s_context_invalid) + "\n") << e.what;
        EXPECT_EQ(as_alice(read_as_alice, ccname, &out), 1) << e.what;
        EXPECT_EQ(out, "hostdata: " + text_of_status(sec_login_s_context_invalid) + "\n") << e.what;
    }

    // put back as the login made them, the files speak for alice again
    ASSERT_TRUE(write_as_alice(cred, main));
    ASSERT_TRUE(write_as_alice(cred + ".data", data));
    as_alice(map_as_alice, ccname, &out);
    EXPECT_EQ(out, status_word(0x1328401d) + "\n");
    as_alice(read_as_alice, ccname, &out);
    EXPECT_NE(out.find("for alice"), std::string::npos) << out;

    EXPECT_EQ(certmapd.stop(), 0);
    kill(dced.pid, SIGTERM);
    waitpid(dced.pid, nullptr, 0);
}
