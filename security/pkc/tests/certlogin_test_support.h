// Sessions of libcertlogin on the test PKI, and counted buffers.
#ifndef PKC_TESTS_CERTLOGIN_TEST_SUPPORT_H
#define PKC_TESTS_CERTLOGIN_TEST_SUPPORT_H

#include <pkc/pkinit_cms.h>

#include "pki_test_support.h"

#include <cstdlib>
#include <string>

namespace pkctest {

using pkitest::file;

struct Session {
    explicit Session(const std::string &who)
    {
        status =
            pkinit_cms_open(file(who + ".epf").c_str(), pkitest::password, file("settings.ini").c_str(), nullptr, &s);
    }
    ~Session() { pkinit_cms_close(s); }
    ETLoginContext login() const { return s != nullptr ? s->login : nullptr; }
    pkinit_cms_session_t *s = nullptr;
    error_status_t status;
};

// a counted buffer over s (not owned, so s must outlive it)
inline pkinit_cms_buffer_t in(const std::string &s)
{
    return {static_cast<unsigned32>(s.size()), reinterpret_cast<idl_byte *>(const_cast<char *>(s.data()))};
}
pkinit_cms_buffer_t in(std::string &&) = delete;

// takes an output buffer's bytes and frees it
inline std::string take(pkinit_cms_buffer_t &b)
{
    std::string s(reinterpret_cast<char *>(b.data), b.length);
    std::free(b.data);
    b = {0, nullptr};
    return s;
}

} // namespace pkctest

#endif
