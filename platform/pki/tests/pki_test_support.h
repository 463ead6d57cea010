// A test PKI made once per test program by make_test_pki.sh (CA, alice, bob, server,
// expired, revoked, a revocation list, settings and a directory file), and the openssl
// command run on files.
#ifndef PKI_TESTS_PKI_TEST_SUPPORT_H
#define PKI_TESTS_PKI_TEST_SUPPORT_H

#include <common/process_runner.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pkitest {

inline const char *password = "test-profile";

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// exit code of `openssl args...` (output to /dev/null unless the arguments name files)
inline int openssl(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    dcehost::RunOptions o;
    o.stdin_fd = o.stdout_fd = o.stderr_fd = dcehost::RunOptions::kDevNull;
    dcehost::RunResult r;
    if (dcehost::run_program(argv, o, &r) != 0)
        return -1;
    return dcehost::exit_code_of(r);
}

// The directory of the test PKI, made on first use and removed when the program ends.
inline const std::string &dir()
{
    static std::string d = [] {
        char tmpl[] = "/tmp/pkitest.XXXXXX";
        std::string made = mkdtemp(tmpl);
        dcehost::RunOptions o;
        o.stdin_fd = o.stdout_fd = dcehost::RunOptions::kDevNull;
        dcehost::RunResult r;
        setenv("PKI_PASSWORD", password, 1);
        int rc = dcehost::run_program({std::string(DCEHOST_SOURCE_DIR) + "/platform/pki/tests/make_test_pki.sh", made},
                                      o, &r);
        if (rc != 0 || dcehost::exit_code_of(r) != 0)
            ADD_FAILURE() << "make_test_pki.sh failed";
        static std::string keep = made;
        std::atexit([] {
            dcehost::RunOptions q;
            dcehost::RunResult rr;
            dcehost::run_program({"rm", "-rf", keep}, q, &rr);
        });
        return made;
    }();
    return d;
}

inline std::string file(const std::string &name) { return dir() + "/" + name; }

} // namespace pkitest

#endif
