// For tests that need a private process table, loopback and installation (port 135,
// probes by daemon name). Pattern:
//
//   TEST(Daemons, SecdAndDcedListen) {
//       if (!sandbox::inside()) { SANDBOX_RERUN_CURRENT_TEST(); return; }
//       ... the checks, run inside the sandbox ...
//   }
//
// Outside, SANDBOX_RERUN_CURRENT_TEST runs this test program again under dcesandbox with a filter
// naming the current test, and fails the test when the inner run fails; it skips the test
// cleanly (GTEST_SKIP) where the sandbox cannot be made (not root, no unshare), or what its
// options ask cannot (dcesandbox exits 77 for both: e.g. a kernel without bridges for
// --cell-hosts).
#pragma once

#include "sandbox/program_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sandbox {

inline std::string program() { return std::string(DCEHOST_BINARY_DIR) + "/bin/dcesandbox"; }

inline bool inside()
{
    const char *v = std::getenv("DCEHOST_SANDBOX");
    return v && std::string(v) == "1";
}

// Runs argv under dcesandbox (with its options, e.g. {"--host", "/etc/inittab=<file>"});
// returns its exit status, output (stdout and stderr) in out. Inside, every user may enter
// the build and source trees, wherever the checkout is: what a test runs as another user
// (nobody, www-data, a test account) is loaded from them.
inline int run(const std::vector<std::string> &argv, std::string &out, const std::vector<std::string> &options = {})
{
    std::vector<std::string> all{program(), "--reachable", DCEHOST_BINARY_DIR, "--reachable", DCEHOST_SOURCE_DIR};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back("--");
    all.insert(all.end(), argv.begin(), argv.end());
    Output o = run_capturing(all);
    out += o.out;
    return o.status >= 0 && o.status < 128 ? o.status : -1;
}

inline bool available()
{
    static int cached = -1;
    if (cached < 0) {
        std::string out;
        cached = geteuid() == 0 && run({"/bin/true"}, out) == 0;
    }
    return cached == 1;
}

#define SANDBOX_RERUN_CURRENT_TEST() SANDBOX_RERUN_CURRENT_TEST_WITH({})

// The same with dcesandbox options, e.g. fixtures over fixed host paths:
//   SANDBOX_RERUN_CURRENT_TEST_WITH({"--host", "/etc/default/init=" + fixture});
#define SANDBOX_RERUN_CURRENT_TEST_WITH(...)                                                                           \
    do {                                                                                                               \
        /* dcesandbox itself says when unshare is refused (77, below): asking it first would */                        \
        /* cost a whole sandbox more for every test */                                                                 \
        if (geteuid() != 0)                                                                                            \
            GTEST_SKIP() << "needs root and unshare for the sandbox";                                                  \
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();                                    \
        char self[4096];                                                                                               \
        ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);                                               \
        ASSERT_GT(len, 0);                                                                                             \
        self[len] = 0;                                                                                                 \
        std::string inner_out;                                                                                         \
        int rc = ::sandbox::run({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, \
                                inner_out, std::vector<std::string> __VA_ARGS__);                                      \
        if (rc == 77) /* no sandbox here, or not what the options asked (e.g. a cell's network) */                     \
            GTEST_SKIP() << inner_out;                                                                                 \
        EXPECT_EQ(rc, 0) << inner_out;                                                                                 \
        EXPECT_NE(inner_out.find("[  PASSED  ] 1 test"), std::string::npos) << inner_out;                              \
    } while (0)

} // namespace sandbox
