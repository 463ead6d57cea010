// Shared by the cellsave end-to-end tests: running programs with their output captured,
// and running a test case inside fixed_root.sh, where /opt/dcelocal, /opt/dce/tcl and
// /krb5 are private to the case.
#pragma once

#include <common/process_runner.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace backup_test {

inline std::string cellsave() { return std::string(DCEHOST_BINARY_DIR) + "/bin/cellsave"; }

inline std::string source(const std::string &rel) { return std::string(DCEHOST_SOURCE_DIR) + "/" + rel; }

struct Result {
    int status = -1; // exit code, or 128 + signal
    std::string out, err;
};

inline std::string slurp(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Runs argv without a shell. Standard input comes from in_fd (-1: /dev/null); standard
// output goes to out_fd when it is not -1, else it is captured.
inline Result run(const std::vector<std::string> &argv, int in_fd = -1, int out_fd = -1,
                  const std::vector<std::string> &env = {})
{
    FILE *o = tmpfile(), *e = tmpfile();
    // env entries replace the test's own of the same name
    std::vector<std::string> merged = env;
    for (char **v = environ; *v; ++v) {
        const char *eq = std::strchr(*v, '=');
        std::size_t name = eq ? static_cast<std::size_t>(eq - *v) + 1 : std::strlen(*v);
        bool replaced = false;
        for (const auto &kv : env)
            replaced = replaced || kv.compare(0, name, *v, name) == 0;
        if (!replaced)
            merged.emplace_back(*v);
    }
    std::vector<char *> envp;
    for (auto &kv : merged)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    dcehost::RunOptions opts;
    opts.stdin_fd = in_fd >= 0 ? in_fd : dcehost::RunOptions::kDevNull;
    opts.stdout_fd = out_fd >= 0 ? out_fd : fileno(o);
    opts.stderr_fd = fileno(e);
    opts.env = envp.data();
    dcehost::RunResult run;
    Result r;
    r.status = dcehost::run_program(argv, opts, &run) == 0 ? dcehost::exit_code_of(run) : 127;
    r.out = slurp(fileno(o));
    r.err = slurp(fileno(e));
    fclose(o);
    fclose(e);
    return r;
}

inline bool inside()
{
    const char *v = std::getenv("FIXED_ROOT");
    return v && std::string(v) == "1";
}

// Outside the fixed root: runs this test program again inside it, filtered to the current
// test, and passes its verdict on; skips where the namespaces cannot be made.
#define FIXED_ROOT_RERUN()                                                                                             \
    do {                                                                                                               \
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();                                    \
        char self[4096];                                                                                               \
        ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);                                               \
        ASSERT_GT(len, 0);                                                                                             \
        self[len] = 0;                                                                                                 \
        auto r = ::backup_test::run({::backup_test::source("tests/backup/fixed_root.sh"), "--", self,                  \
                                     std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});  \
        if (r.status == 77)                                                                                            \
            GTEST_SKIP() << "needs root and unshare for private /opt and /krb5";                                       \
        EXPECT_EQ(r.status, 0) << r.out << r.err;                                                                      \
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;                             \
    } while (0)

} // namespace backup_test
