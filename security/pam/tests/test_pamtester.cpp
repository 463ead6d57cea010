// End to end: Debian's pamtester authenticates a stand-in user through pam_cell and then
// changes the password, with a service file in a private /etc/pam.d.
#include "pam_test_support.h"

#include <sandbox/sandbox_test.h>

#include <sys/mount.h>

using pamtest::Installation;

namespace {

// runs pamtester with its answers on standard input; its exit code and output
int pamtester(const std::vector<std::string> &args, const std::string &input, std::string *out)
{
    int in[2], outp[2];
    if (pipe(in) != 0 || pipe(outp) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(outp[1], 1);
        dup2(outp[1], 2);
        close(in[1]);
        close(outp[0]);
        std::vector<char *> argv{const_cast<char *>("/usr/bin/pamtester")};
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(outp[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    char buf[4096];
    ssize_t n;
    out->clear();
    while ((n = read(outp[0], buf, sizeof buf)) > 0)
        out->append(buf, static_cast<size_t>(n));
    close(outp[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

} // namespace

TEST(Pamtester, AuthenticatesAndChangesThePassword)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    // the host programs (getent, id, pamtester) are not built with AddressSanitizer and cannot
    // load a module that is: these run in the plain build
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    if (access("/usr/bin/pamtester", X_OK) != 0)
        GTEST_SKIP() << "pamtester is not installed";
    Installation cell;
    ASSERT_TRUE(cell.ok());
    const std::string pamd = cell.dir() + "/pam.d";
    std::filesystem::create_directories(pamd);
    std::ofstream(pamd + "/dcelogin") << "auth required " << pamtest::module_path << " debug\n"
                                      << "account required " << pamtest::module_path << "\n"
                                      << "password required " << pamtest::module_path << "\n";
    ASSERT_EQ(mount(pamd.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << "a private /etc/pam.d";

    std::string out;
    EXPECT_EQ(pamtester({"dcelogin", "alice", "authenticate", "acct_mgmt"}, "wonderland\n", &out), 0) << out;
    EXPECT_NE(out.find("DCE Password: "), std::string::npos) << out;
    EXPECT_NE(pamtester({"dcelogin", "alice", "authenticate"}, "wrong\n", &out), 0) << out;

    EXPECT_EQ(pamtester({"dcelogin", "alice", "chauthtok"}, "wonderland\nthrough-the-glass\nthrough-the-glass\n", &out),
              0)
        << out;
    EXPECT_NE(out.find("password (DCE): password successfully changed for /.../test.cell/alice."), std::string::npos)
        << out;
    EXPECT_EQ(pamtester({"dcelogin", "alice", "authenticate"}, "through-the-glass\n", &out), 0) << out;
    EXPECT_NE(pamtester({"dcelogin", "alice", "authenticate"}, "wonderland\n", &out), 0) << out;
}
