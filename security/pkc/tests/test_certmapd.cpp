// certmapd run as the security service meets it: started with -d -v in a sandbox over a
// stand-in cell, asked by idms-call under the security service's login, another
// server's and none, and stopped with SIGTERM.
#include "certmapd.h"

#include "pki_test_support.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include <dce/dce_error.h>
#include <dce/sec_key_mgmt.h>

#include <sandbox/sandbox_test.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using pkitest::file;

namespace {

const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin/";

std::string dcelocal() { return std::getenv("DCELOCAL"); }

unsigned char server_key[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
unsigned char rgy_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
unsigned char intruder_key[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

void set_key(const std::string &table, const char *who, const unsigned char (&key)[8])
{
    sec_passwd_rec_t rec{};
    rec.key.key_type = sec_passwd_des;
    std::memcpy(rec.key.tagged_union.des_key, key, 8);
    error_status_t st;
    sec_key_mgmt_set_key(rpc_c_authn_dce_secret, const_cast<char *>(table.c_str()),
                         reinterpret_cast<idl_char *>(const_cast<char *>(who)), 1, &rec, &st);
    ASSERT_EQ(st, 0u) << who;
}

// exit code of argv, its standard output and error in *out
int run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string path = dcelocal() + "/run.out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dcehost::RunOptions o;
    o.stdin_fd = dcehost::RunOptions::kDevNull;
    o.stdout_fd = o.stderr_fd = fd;
    dcehost::RunResult r;
    int rc = dcehost::run_program(argv, o, &r);
    close(fd);
    if (out != nullptr)
        *out = pkitest::slurp(path);
    return rc != 0 ? -1 : dcehost::exit_code_of(r);
}

// The installation: the cell, the server's key table, .pkc_data naming the server's
// profile and the given settings file, the working directory.
void make_installation(const std::string &settings, const std::string &pkc_data_text = "")
{
    const std::string d = dcelocal();
    pkitest::spill(d + "/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_TEST_DIR) + "/tests/certmapd.cell", d), 0);
    mkdir((d + "/krb5").c_str(), 0700);
    set_key(certmapd::key_table(), "hosts/h1/idms-server", server_key);
    set_key(d + "/krb5/rgy.tab", "dce-rgy", rgy_key);
    set_key(d + "/krb5/intruder.tab", "intruder", intruder_key);
    for (const char *dir : {"/var/security/pkc_data", "/var/security/adm", "/var/security/adm/certmapd"})
        mkdir((d + dir).c_str(), 0700);
    std::string pkc = d + "/var/security/pkc_data/.pkc_data";
    pkitest::spill(pkc, !pkc_data_text.empty()
                            ? pkc_data_text
                            : settings + "\n" + file("server.epf") + "\n" + pkitest::password + "\n");
    chmod(pkc.c_str(), 0600);
}

struct Server {
    Server()
    {
        log = dcelocal() + "/certmapd.out";
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dcehost::RunOptions o;
        o.stdin_fd = dcehost::RunOptions::kDevNull;
        o.stdout_fd = o.stderr_fd = fd;
        o.wait = false;
        dcehost::RunResult r;
        EXPECT_EQ(dcehost::run_program({bin + "certmapd", "-d", "-v"}, o, &r), 0);
        close(fd);
        pid = r.pid;
    }
    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // the exit code after SIGTERM
    int stop()
    {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid = -1;
    std::string log;
};

// "<status> <principal>" of idms-call; as: "rgy", "intruder" or "" (unauthenticated)
std::string map(const std::string &cert, const std::string &as = "rgy")
{
    std::vector<std::string> argv{bin + "idms-call"};
    if (as == "rgy")
        argv.insert(argv.end(), {"-p", "dce-rgy", "-k", dcelocal() + "/krb5/rgy.tab"});
    else if (as == "intruder")
        argv.insert(argv.end(), {"-p", "intruder", "-k", dcelocal() + "/krb5/intruder.tab"});
    argv.push_back(cert);
    std::string out;
    run(argv, &out);
    return out.substr(0, out.find('\n'));
}

std::string text_of_status(unsigned32 st)
{
    unsigned char text[dce_c_error_string_len];
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    return reinterpret_cast<char *>(text);
}

// waits until the server answers through the namespace; false at once when it ended
bool answering(pid_t server)
{
    for (int i = 0; i < 1000; ++i) {
        if (map(file("alice.der"), "") == "0x1328401d ")
            return true;
        if (waitpid(server, nullptr, WNOHANG) == server)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Certmapd, MapsCertificatesForTheSecurityServiceAloneAndUnexportsOnSigterm)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_installation(file("settings.ini"));
    pkitest::spill(file("junk.der"), "not a certificate");
    Server server;
    ASSERT_TRUE(answering(server.pid)) << pkitest::slurp(server.log);

    struct {
        const char *what, *cert, *as, *want;
    } cases[] = {
        {"mapped", "alice.der", "rgy", "0x00000000 alice"},
        {"entry without dcePrincipal", "bob.der", "rgy", "0x00000000 "},
        {"subject not in the directory", "server.der", "rgy", "0x13284035 "},
        {"not a certificate", "junk.der", "rgy", "0x13284036 "},
        {"another server's login", "alice.der", "intruder", "0x1328401d "},
        {"no login", "alice.der", "", "0x1328401d "},
    };
    for (auto &c : cases)
        EXPECT_EQ(map(file(c.cert), c.as), c.want) << c.what;

    EXPECT_EQ(server.stop(), 0);
    std::string log = pkitest::slurp(server.log);
    EXPECT_NE(log.find("DN = CN=alice,O=Test Cell => alice"), std::string::npos) << log;
    EXPECT_NE(log.find("Signal 15 caught. Exiting"), std::string::npos) << log;
    EXPECT_NE(log.find("Unexporting idms from namespace"), std::string::npos) << log;
    EXPECT_EQ(log.find(pkitest::password), std::string::npos) << "the profile password is never written";
    // the bindings are gone from the namespace
    std::string out;
    EXPECT_EQ(run({bin + "idms-call", "-e", "/.:/subsys/dce/idms/h1", file("alice.der")}, &out), 1);
    EXPECT_EQ(out, "idms-call: /.:/subsys/dce/idms/h1: " + text_of_status(rpc_s_no_more_bindings) + "\n");
}

TEST(Certmapd, StartUpRefusalsAndAToolkitWithoutDirectory)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    pkitest::spill(file("nodir.ini"), "ClientType=2\nCAFile=" + file("ca.pem") + "\n");
    make_installation(file("nodir.ini"));
    std::string out;
    EXPECT_EQ(run({bin + "certmapd", "-x"}, &out), 255);
    EXPECT_EQ(out, "Usage: certmapd [-d] [-v]\n");
    EXPECT_EQ(run({bin + "certmapd", "-d", "-i", "x"}, &out), 255);

    {
        // without a directory every mapping is refused
        Server server;
        ASSERT_TRUE(answering(server.pid)) << pkitest::slurp(server.log);
        EXPECT_EQ(map(file("alice.der")), "0x1328403a ");
        EXPECT_EQ(server.stop(), 0);
    }

    // .pkc_data with a line missing, or readable by others: the session does not open
    const std::string pkc = dcelocal() + "/var/security/pkc_data/.pkc_data";
    pkitest::spill(pkc, file("settings.ini") + "\n" + file("server.epf") + "\n");
    EXPECT_EQ(run({bin + "certmapd", "-d", "-v"}, &out), 255);
    EXPECT_NE(out.find("idms_open failed"), std::string::npos) << out;
    pkitest::spill(pkc, file("settings.ini") + "\n" + file("server.epf") + "\n" + pkitest::password + "\n");
    chmod(pkc.c_str(), 0644);
    EXPECT_EQ(run({bin + "certmapd", "-d"}, &out), 255);
    EXPECT_NE(out.find("Unable to open pkc_data file"), std::string::npos) << out;

    // not root: the working directory is open to it, the privilege is not
    for (const char *dir : {"", "/var", "/var/security", "/var/security/adm", "/var/security/adm/certmapd"})
        chmod((dcelocal() + dir).c_str(), 0755);
    const std::string err = dcelocal() + "/nobody.err";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd *pw = getpwnam("nobody");
        if (pw == nullptr || dup2(fd, 2) != 2 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(3);
        execl((bin + "certmapd").c_str(), "certmapd", "-d", nullptr);
        _exit(127);
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(pkitest::slurp(err), "Must be the privileged user\n");
}

TEST(Certmapd, RefreshesAnIdentityBeforeItRunsOut)
{
    EXPECT_EQ(certmapd::refresh_sleep(1000), 500);
    EXPECT_EQ(certmapd::refresh_sleep(36000), 36000 - 600);
    EXPECT_EQ(certmapd::refresh_sleep(0), 0);
}

} // namespace
