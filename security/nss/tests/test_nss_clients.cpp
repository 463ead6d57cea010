// getent and id as real clients of nsscelld, through the stand-in client module
// libnss_cell.so.2 and a private nsswitch.conf.
#include "nss_test_support.h"

#include <netinet/tcp.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace nsstest;

namespace {

std::string sh(const std::string &command, int *code = nullptr)
{
    std::string out;
    int rc = pamtest::run({"/bin/sh", "-c", command + " 2>&1"}, &out);
    if (code)
        *code = rc;
    return out;
}

#define INSIDE_SANDBOX()                                                                                               \
    if (!sandbox::inside()) {                                                                                          \
        SANDBOX_RERUN_CURRENT_TEST();                                                                                  \
        return;                                                                                                        \
    }

} // namespace

TEST(NssClients, GetentAndIdAsRealClients)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    // the host programs (getent, id, pamtester) are not built with AddressSanitizer and cannot
    // load a module that is: these run in the plain build
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    EXPECT_EQ(sh("getent passwd alice"), "alice:X:1001:4100:room 12:/home/alice:/bin/sh\n");
    EXPECT_EQ(sh("getent passwd 1002"), "bob:X:1002:4100::/home/bob:/bin/bash\n");
    std::string all = sh("getent passwd | grep -E '^(alice|bob|carol|many):'");
    // enumerated lines carry the principal's full name before the account's gecos
    EXPECT_EQ(all, "alice:X:1001:4100:Alice Liddell,room 12:/home/alice:/bin/sh\n"
                   "bob:X:1002:4100::/home/bob:/bin/bash\n"
                   "carol:X:1003:4200:Carol, the auditor:/home/carol:/bin/sh\n"
                   "many:X:1100:4100:In forty groups:/home/many:/bin/sh\n");
    EXPECT_EQ(sh("getent group cellstaff"), "cellstaff:*:4100:alice,bob\n");
    EXPECT_EQ(sh("getent group 4200"), "auditors:*:4200:carol\n");
    EXPECT_NE(sh("getent group").find("\ng39:*:5039:\n"), std::string::npos) << "enumerated groups list no members";
    // shadow: carol's organisation gives 90 days and an expiration date
    EXPECT_EQ(sh("getent shadow carol"), "carol:*:0::90:::21990:\n");
    EXPECT_EQ(sh("getent shadow alice"), "alice:*:19675::::::\n") << "no lifetime, no expiration date";
    int code = 0;
    sh("getent passwd nobody-here", &code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(sh("id alice"), "uid=1001(alice) gid=4100(cellstaff) groups=4100(cellstaff)\n");
    // forty groups, capped at 32 with no reserved slots
    std::string groups = sh("id -G many");
    EXPECT_EQ(std::count(groups.begin(), groups.end(), ' ') + 1, 33) << groups; // the primary group and 32
    host.stop();
    ASSERT_TRUE(host.start({"-s", "-r", "30"}));
    groups = sh("id -G many");
    EXPECT_EQ(groups, "4100 5000 5001\n");
}

TEST(NssClients, ShadowLinesOnlyForRoot)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    // the host programs (getent, id, pamtester) are not built with AddressSanitizer and cannot
    // load a module that is: these run in the plain build
    GTEST_SKIP() << "not run under AddressSanitizer";
#endif
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.start({"-s"}));
    int code = 0;
    std::string out = sh("setpriv --reuid=65534 --regid=65534 --clear-groups getent shadow alice", &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_EQ(out.find("alice:"), std::string::npos) << out;
    EXPECT_NE(sh("setpriv --reuid=65534 --regid=65534 --clear-groups getent passwd alice").find("alice:X:"),
              std::string::npos)
        << "passwd stays open to everyone";
    EXPECT_EQ(sh("getent shadow alice").rfind("alice:", 0), 0u);
}

TEST(NssClients, ARefusedShadowLookUpIsLoggedWithTheUidThatAsked)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    GTEST_SKIP() << "not run under AddressSanitizer"; // as above
#endif
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    const std::string log = host.cell().dir() + "/debug.log";
    setenv("SVC_DEBUG", ("FILE:" + log).c_str(), 1);
    setenv("SVC_NSS_DBG", "nss:shadow.1", 1);
    ASSERT_TRUE(host.start({"-s"}));
    for (auto var : {"SVC_DEBUG", "SVC_NSS_DBG"})
        unsetenv(var);
    sh("setpriv --reuid=65534 --regid=65534 --clear-groups getent shadow alice");
    host.stop();
    std::ifstream f(log);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("Refusing shadow entries to uid 65534"), std::string::npos) << all;
}

TEST(NssClients, NamesAsLongAsTheKeyAndNoLonger)
{
#if defined(DCEHOST_SANITIZED) && !defined(DCEHOST_TSAN)
    GTEST_SKIP() << "not run under AddressSanitizer"; // as above
#endif
    INSIDE_SANDBOX();
    Host host;
    ASSERT_TRUE(host.ok());
    const std::string name(248, 'n');
    const std::string fixture = host.cell().dir() + "/long.fixture";
    std::ofstream(fixture) << "principal " << name << " 1300\n"
                           << "account " << name << " cellstaff none =pw \"\" /home/long /bin/sh 1700000000 0 -\n";
    ASSERT_EQ(host.cell().cell({"load", fixture}), 0);
    ASSERT_TRUE(host.start({"-s"}));
    EXPECT_EQ(sh("getent passwd " + name), name + ":X:1300:4100::/home/long:/bin/sh\n");
    // one character more is another name, not this one cut to fit
    int code = 0;
    EXPECT_EQ(sh("getent passwd " + name + "n", &code), "");
    EXPECT_EQ(code, 2);
}
