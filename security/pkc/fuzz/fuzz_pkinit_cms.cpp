// The CMS messages libcertlogin reads: a request or reply as the security runtime hands
// it over, verified (and decrypted) and its signer's certificate extracted.
#include <pkc/pkinit_cms.h>

#include "fuzz_pki.h"

#include <cstdlib>

namespace {
ETLoginContext login = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    login = fuzzpki::server_login();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pkinit_cms_buffer_t in{static_cast<unsigned32>(size), const_cast<idl_byte *>(data)}, out{0, nullptr};
    unsigned32 word;
    if (pkinit_cms_verify_as_req(login, &in, &out, &word) == 0)
        std::free(out.data);
    out = {0, nullptr};
    if (pkinit_cms_ver_dec_as_rep(login, &in, &out) == 0)
        std::free(out.data);
    out = {0, nullptr};
    pkinit_cms_signer_t *signer = nullptr;
    if (pkinit_cms_extract_cert(login, &in, &out, &signer) == 0) {
        std::free(out.data);
        pkinit_cms_logout_ent_thread_ctx(signer->thread_login);
        std::free(signer);
    }
    return 0;
}
