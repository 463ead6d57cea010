// A test PKI for the fuzz targets, made once at start-up with make_test_pki.sh, and a
// login to the server's profile in it.
#ifndef PKC_FUZZ_FUZZ_PKI_H
#define PKC_FUZZ_FUZZ_PKI_H

#include <pki/et_toolkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzpki {

inline ETLoginContext server_login()
{
    char tmpl[] = "/tmp/pkcfuzz.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir == nullptr)
        std::abort();
    std::string d = dir;
    std::string cmd =
        std::string("PKI_PASSWORD=fuzz '") + DCEHOST_SOURCE_DIR + "/platform/pki/tests/make_test_pki.sh' " + d;
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    ETLoginContext login = nullptr;
    if (ETLogin(&login, (d + "/server.epf").c_str(), "fuzz", (d + "/settings.ini").c_str()) != ET_OK)
        std::abort();
    // the login holds the profile, CA and revocation list in memory: the files can go
    std::system(("rm -rf '" + d + "'").c_str());
    return login;
}

} // namespace fuzzpki

#endif
