// End to end: Debian's pamtester authenticates a stand-in user through pam_cell and then
// changes the password, with a service file in a private /etc/pam.d; the module's and the
// helper's syslog lines are read from a private /dev/log.
#include "pam_test_support.h"

#include "syslog_capture.h"

#include <sandbox/sandbox_test.h>
#include <test_support/host_needs.h>

#include <sys/mount.h>

using pamtest::find_line;
using pamtest::Installation;
using pamtest::SyslogCapture;

namespace {

// runs pamtester with its answers on standard input; its exit code and output
int pamtester(const std::vector<std::string> &args, const std::string &input, std::string *out,
              pid_t *started = nullptr)
{
    std::vector<std::string> argv{"/usr/bin/pamtester"};
    argv.insert(argv.end(), args.begin(), args.end());
    sandbox::Output o = sandbox::run_capturing(argv, {.input = input});
    if (started)
        *started = o.pid;
    *out = o.out;
    return o.status >= 0 && o.status < 128 ? o.status : -1;
}

} // namespace

TEST(Pamtester, AuthenticatesAndChangesThePassword)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    // the host programs (getent, id, pamtester) are not built with AddressSanitizer and cannot
    // load a module that is: these run in the plain build
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    NEED_PROGRAM("/usr/bin/pamtester");
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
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

TEST(Pamtester, ALoginsTracesAndItsOwnCredentialFiles)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    NEED_PROGRAM("/usr/bin/pamtester");
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    Installation cell;
    ASSERT_TRUE(cell.ok());
    const std::string pamd = cell.dir() + "/pam.d";
    std::filesystem::create_directories(pamd);
    // debug for authentication and credentials only: the account check must write no trace
    std::ofstream(pamd + "/dcelogin") << "auth required " << pamtest::module_path << " debug\n"
                                      << "account required " << pamtest::module_path << "\n";
    ASSERT_EQ(mount(pamd.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << "a private /etc/pam.d";
    SyslogCapture log(cell.dir() + "/syslog");
    ASSERT_TRUE(log.ok()) << "a private /dev/log: " << strerror(errno);

    std::string out;
    pid_t pid = 0;
    EXPECT_EQ(pamtester({"dcelogin", "alice", "authenticate", "setcred", "acct_mgmt"}, "wonderland\n", &out, &pid), 0)
        << out;
    const std::vector<std::string> &lines = log.stop();
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    SCOPED_TRACE(all);

    // the module's traces carry the login program's thread, each exit after its entry
    const std::string tid = "[" + std::to_string(pid) + "] ";
    for (const char *fn : {"pam_sm_authenticate", "pam_sm_setcred"}) {
        SCOPED_TRACE(fn);
        const std::string ident = std::string("pam_cell(") + (fn[7] == 'a' ? "auth" : "setcred") + "): ";
        long in = find_line(lines, {ident + tid + ">" + fn});
        ASSERT_GE(in, 0);
        EXPECT_GE(find_line(lines, {ident + tid + "<" + fn + " 0"}, static_cast<size_t>(in)), 0);
    }
    // the helpers' traces, under the ident the module gave them, with their own ids
    for (const char *fn : {"helper_auth", "helper_setcred_establish", "find_real_unix_ids", "chown_creds"}) {
        SCOPED_TRACE(fn);
        long in = find_line(lines, {"]: [", std::string(">") + fn});
        ASSERT_GE(in, 0);
        EXPECT_GE(find_line(lines, {"]: [", std::string("<") + fn}, static_cast<size_t>(in)), 0);
    }
    EXPECT_GE(find_line(lines, {"pam_cell(setcred)[", "<main 0"}), 0);
    EXPECT_LT(find_line(lines, {">pam_sm_acct_mgmt"}), 0) << "no debug option, no trace";

    // alice is not in this host's passwd: her files go to the ids the registry gives her
    ASSERT_EQ(cell.cred_files().size(), 4u);
    for (const std::string &name : cell.cred_files()) {
        SCOPED_TRACE(name);
        struct stat sb;
        ASSERT_EQ(stat((cell.creds() + "/" + name).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 1001u);
        EXPECT_EQ(sb.st_gid, 100u);
    }
}
