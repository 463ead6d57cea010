// The request certmapd decodes: the counted certificate off the wire, then the
// certificate itself loaded and its subject read, as the mapping does.
#include "../src/stubs/idms_wire.h"

#include "fuzz_pki.h"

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
    std::vector<std::uint8_t> cert;
    if (!idms::decode_request(data, size, &cert))
        return 0;
    ETBuffer der{static_cast<uint32_t>(cert.size()), cert.data()};
    if (ETLoadCertificate(login, &der, 0) != ET_OK)
        return 0;
    ETCertificate c = nullptr;
    char subject[1024];
    if (ETGetCertificate(login, &c) == ET_OK)
        (void)ETGetCertSubject(c, subject, sizeof subject);
    ETFreeCertificate(c);
    return 0;
}
