// certmapd's site for the tests that run it in a sandbox: the installation (cell, key
// tables, .pkc_data), the server started with -d -v, and idms-call under the security
// service's login, another server's or none.
#pragma once

#include "certmapd.h"

#include "pki_test_support.h"
#include "../../../platform/cell/tests/fixture_store.h"

#include <dce/dce_error.h>
#include <dce/sec_key_mgmt.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace certmapd_site {

using pkitest::file;

inline const std::string bin = std::string(DCEHOST_BINARY_DIR) + "/bin/";

inline std::string dcelocal() { return std::getenv("DCELOCAL"); }

inline unsigned char server_key[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
inline unsigned char rgy_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
inline unsigned char intruder_key[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

inline void set_key(const std::string &table, const char *who, const unsigned char (&key)[8])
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
inline int run(const std::vector<std::string> &argv, std::string *out = nullptr)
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
inline void make_installation(const std::string &settings, const std::string &pkc_data_text = "")
{
    const std::string d = dcelocal();
    pkitest::spill(d + "/dce_cf.db", "cellname /.../test.cell\nhostname hosts/h1\n");
    ASSERT_EQ(fixture_store::create(std::string(DCEHOST_SOURCE_DIR) + "/security/pkc/tests/certmapd.cell", d), 0);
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
inline std::string map(const std::string &cert, const std::string &as = "rgy")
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

inline std::string text_of_status(unsigned32 st)
{
    unsigned char text[dce_c_error_string_len];
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    return reinterpret_cast<char *>(text);
}

// waits until the server answers through the namespace; false at once when it ended
inline bool answering(pid_t server)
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

} // namespace certmapd_site
