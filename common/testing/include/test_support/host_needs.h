// What a test needs of the host that a package gives: a program, a library, a peer.
// Where it is missing the test is skipped with the reason; under CI
// (DCEHOST_REQUIRE_PEERS=1, which scripts/test.sh sets) it fails instead, naming what is
// missing, since there a skip would hide a missing install step (scripts/packages.d
// lists every package the tests need). What no package can give (root, a kernel without
// namespaces) is not asked through here: such a test skips with its reason everywhere.
//
//   NEED_PROGRAM("pamtester");                      // looked up in PATH
//   NEED_PROGRAM("/usr/sbin/snmpd");                // or at its fixed path
//   if (!lab.usable()) MISSING(lab.missing());               // what a helper found missing
#pragma once

#include <common/process_runner.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace test_support {

inline bool peers_required()
{
    const char *v = std::getenv("DCEHOST_REQUIRE_PEERS");
    return v && *v && std::strcmp(v, "0") != 0;
}

// The program's path, or empty when it is not installed (not in PATH, or not at its fixed
// path when name holds a "/").
inline std::string program(const std::string &name)
{
    std::string path = dcehost::find_program(name, dcehost::PathSearch::absolute_only);
    return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

} // namespace test_support

// Ends the test: a failure under CI, a skip elsewhere; `what` says what is missing.
#define MISSING(what)                                                                                                  \
    do {                                                                                                               \
        if (::test_support::peers_required())                                                                          \
            GTEST_FAIL() << (what) << " is missing: scripts/install-deps.sh installs the packages "                    \
                         << "scripts/packages.d lists";                                                                \
        GTEST_SKIP() << (what) << " is missing";                                                                       \
    } while (0)

#define NEED_PROGRAM(name)                                                                                             \
    do {                                                                                                               \
        if (::test_support::program(name).empty())                                                                     \
            MISSING(std::string(name));                                                                                \
    } while (0)
