// certmapd run as the security service meets it: started with -d -v in a sandbox over a
// stand-in cell, asked by idms-call under the security service's login, another
// server's and none, and stopped with SIGTERM.
#include "certmapd_site.h"

#include <sandbox/sandbox_test.h>

#include <pwd.h>

namespace {

using namespace certmapd_site;

TEST(Certmapd, MapsCertificatesForTheSecurityServiceAloneAndUnexportsOnSigterm)
{
    // Outside the sandbox the test only starts itself again inside one; everything below runs in
    // that second pass.
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_installation(file("settings.ini"));
    pkitest::spill(file("junk.der"), "not a certificate");
    Server server;
    // Server does not wait for the program to be ready, so the first calls may find nothing.
    // answering() polls with an unauthenticated call until its refusal arrives, which shows that
    // the namespace entry works.
    ASSERT_TRUE(answering(server.pid)) << pkitest::slurp(server.log);

    // want is the whole first line of idms-call, so an empty principal leaves the space after the
    // status. Bob shows that status 0 can come with no name.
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

    // stop() waits for the process to end, so the log is complete when it is read next.
    EXPECT_EQ(server.stop(), 0);
    std::string log = pkitest::slurp(server.log);
    EXPECT_NE(log.find("DN = CN=alice,O=Test Cell => alice"), std::string::npos) << log;
    EXPECT_NE(log.find("Signal 15 caught. Exiting"), std::string::npos) << log;
    EXPECT_NE(log.find("Unexporting idms from namespace"), std::string::npos) << log;
    EXPECT_EQ(log.find(pkitest::password), std::string::npos) << "the profile password is never written";
    // the bindings are gone from the namespace
    std::string out;
    // -e names the server's own entry instead of the default group. The tool fails at the import,
    // before making any call, and so prints an error text rather than a status.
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
        // Works without a directory too, because an unauthenticated caller is refused with
        // 0x1328401d as before. Only the call made as the security service below gets the status
        // for the missing directory.
        ASSERT_TRUE(answering(server.pid)) << pkitest::slurp(server.log);
        EXPECT_EQ(map(file("alice.der")), "0x1328403a ");
        EXPECT_EQ(server.stop(), 0);
    }

    // .pkc_data with a line missing, or readable by others: the session does not open
    const std::string pkc = dcelocal() + "/var/security/pkc_data/.pkc_data";
    pkitest::spill(pkc, file("settings.ini") + "\n" + file("server.epf") + "\n");
    EXPECT_EQ(run({bin + "certmapd", "-d", "-v"}, &out), 255);
    EXPECT_NE(out.find("idms_open failed"), std::string::npos) << out;
    // All three lines are back, so the mode set next is the only thing left to refuse.
    pkitest::spill(pkc, file("settings.ini") + "\n" + file("server.epf") + "\n" + pkitest::password + "\n");
    chmod(pkc.c_str(), 0644);
    EXPECT_EQ(run({bin + "certmapd", "-d"}, &out), 255);
    EXPECT_NE(out.find("Unable to open pkc_data file"), std::string::npos) << out;

    // not root: the working directory is open to it, the privilege is not
    for (const char *dir : {"", "/var", "/var/security", "/var/security/adm", "/var/security/adm/certmapd"})
        chmod((dcelocal() + dir).c_str(), 0755);
    const std::string err = dcelocal() + "/nobody.err";
    // Opened before the fork, while still privileged: the child inherits the descriptor and needs
    // no access to the 0600 file. The copy made by dup2 does not carry the close-on-exec flag, so
    // it survives execl.
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd *pw = getpwnam("nobody");
        // The group is changed first, since after setuid the process may no longer do so. Exit
        // codes 3 and 127 mark a failed setup or exec and cannot pass for the expected 255.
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
    // For 1000 the answer is half, 500, where taking off 600 would leave 400; for 36000 it is 600
    // before the end, 35400. Zero gives 0 and not a negative time.
    EXPECT_EQ(certmapd::refresh_sleep(1000), 500);
    EXPECT_EQ(certmapd::refresh_sleep(36000), 36000 - 600);
    EXPECT_EQ(certmapd::refresh_sleep(0), 0);
}

} // namespace
