// Certificates: the login's list and current certificate, chain validation, fields.
#include "et_internal.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <strings.h>

namespace et {

// Keeps one current certificate per calling thread of a login, validates chains and reads
// certificate fields. A certificate becomes current either from DER bytes or by index from the
// list that the thread's last successful unprotect left. ETGetCertificate wraps it in a handle
// with its own reference, which the readers of subject, validity, serial number and the like take
// in place of the login, until ETFreeCertificate deletes it. Functions that touch the login's
// per-thread state hold its lock, while those that work on a handle take none.
std::string name_text(const X509_NAME *name)
{
    BIO *b = BIO_new(BIO_s_mem());
    if (b == nullptr)
        return "";
    X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253);
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p != nullptr ? p : "", n > 0 ? static_cast<std::size_t>(n) : 0);
    BIO_free(b);
    return s;
}

// Only letter case is forgiven: "CN=Ann,C=SE" equals "cn=ann,c=se", but "CN=Ann, C=SE" does not,
// because the added space changes the length. Names to be compared must therefore use the same RFC
// 2253 layout that name_text prints.
bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Builds a chain from cert to the profile's store, using untrusted only as possible links, so a
// certificate gains no trust from being in that list. Callers pass the certificates a message
// carried for signers and the profile's own chain for recipients.
ETResult validate(const Profile &p, X509 *cert, const std::vector<Cert> &untrusted, const char *purpose)
{
    STACK_OF(X509) *chain = sk_X509_new_null();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    if (chain == nullptr || ctx == nullptr) {
        sk_X509_free(chain);
        X509_STORE_CTX_free(ctx);
        return ET_E_NO_MEMORY;
    }
    // The stack borrows these pointers without taking references, which is why it is released with
    // sk_X509_free and not sk_X509_pop_free.
    for (auto &c : untrusted)
        sk_X509_push(chain, c.get());
    ETResult r = ET_E_SIGNATURE;
    if (X509_STORE_CTX_init(ctx, p.store, cert, chain) == 1) {
        // The named defaults carry the purpose check, so a chain that is otherwise good still
        // fails when the certificate may not be used for S/MIME signing or encryption. They must
        // follow the init call, which resets the context.
        X509_STORE_CTX_set_default(ctx, purpose);
        // The two flags belong together: CRL_CHECK alone covers just the end certificate, and
        // CRL_CHECK_ALL extends it to the rest of the chain. A missing list for an intermediate CA
        // is then an error too.
        if (p.crl_check)
            X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        if (X509_verify_cert(ctx) == 1)
            r = ET_OK;
        else {
            // Failures to obtain a usable revocation list get their own code, so a caller can tell
            // "status unknown" from a certificate that was actually rejected.
            switch (X509_STORE_CTX_get_error(ctx)) {
            case X509_V_ERR_UNABLE_TO_GET_CRL:
            case X509_V_ERR_CRL_HAS_EXPIRED:
            case X509_V_ERR_CRL_NOT_YET_VALID:
            case X509_V_ERR_CRL_SIGNATURE_FAILURE:
                r = ET_E_CRL_UNAVAILABLE;
                break;
            default: // expired, revoked, untrusted, wrong purpose
                r = ET_E_SIGNATURE;
            }
        }
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    // OpenSSL queues errors per thread, and leftovers could be mistaken for the cause of a later
    // failure.
    ERR_clear_error();
    return r;
}

} // namespace et

extern "C" {

ETResult ETGetNumberOfCertificates(ETLoginContext login, int *count)
{
    if (login == nullptr || count == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    *count = static_cast<int>(login->mine().certificates.size());
    return ET_OK;
}

// The current certificate shares ownership with the list entry, so it stays valid when a later
// unprotect on this thread replaces the list. A bad index leaves the previous current certificate
// in place.
ETResult ETLoadCertificateFromList(ETLoginContext login, int index)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    auto &certs = login->mine().certificates;
    if (index < 0 || static_cast<std::size_t>(index) >= certs.size())
        return ET_E_INDEX;
    login->mine().current = certs[static_cast<std::size_t>(index)];
    return ET_OK;
}

ETResult ETLoadCertificate(ETLoginContext login, const ETBuffer *der, int)
{
    if (login == nullptr || der == nullptr || der->data == nullptr)
        return ET_E_NULL_POINTER;
    // d2i_X509 moves p past what it parsed. Comparing p with the end of the input rejects a valid
    // certificate followed by extra bytes, and parsing before the lock keeps other threads from
    // waiting on it.
    const unsigned char *p = der->data;
    X509 *x = d2i_X509(nullptr, &p, der->length);
    if (x == nullptr || p != der->data + der->length) {
        X509_free(x);
        ERR_clear_error();
        return ET_E_ASN1_DECODE;
    }
    std::lock_guard<std::mutex> g(login->lock);
    login->mine().current = et::own(x);
    return ET_OK;
}

// The handle keeps the certificate alive on its own, so it survives ETResetCertificate or a newly
// loaded certificate. The caller ends it with ETFreeCertificate.
ETResult ETGetCertificate(ETLoginContext login, ETCertificate *cert)
{
    if (login == nullptr || cert == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    if (!login->mine().current)
        return ET_E_NULL_POINTER;
    *cert = new (std::nothrow) et_cert_s{login->mine().current};
    return *cert != nullptr ? ET_OK : ET_E_NO_MEMORY;
}

ETResult ETResetCertificate(ETLoginContext login)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    login->mine().current.reset();
    return ET_OK;
}

ETResult ETGetCertKeyUsage(ETLoginContext login, int purpose, int *allowed)
{
    if (login == nullptr || allowed == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    if (!login->mine().current)
        return ET_E_NULL_POINTER;
    uint32_t usage = X509_get_key_usage(login->mine().current.get()); // all bits when absent
    // Either signing bit is enough. A certificate with no key usage extension has all bits set
    // here, so both purposes come out as allowed.
    if (purpose == ET_USAGE_SIGNING)
        *allowed = (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
    else if (purpose == ET_USAGE_ENCRYPTION)
        *allowed = (usage & KU_KEY_ENCIPHERMENT) != 0;
    else
        return ET_E_BAD_VALUE;
    return ET_OK;
}

void ETFreeCertificate(ETCertificate cert) { delete cert; }

// The encoding is made on the first call and cached in the handle. The returned pointer belongs to
// the handle: the caller must not free it, and it dies with ETFreeCertificate.
ETResult ETGetCertEncoding(ETCertificate cert, const uint8_t **der, size_t *length)
{
    if (cert == nullptr || der == nullptr || length == nullptr)
        return ET_E_NULL_POINTER;
    if (cert->der.empty()) {
        unsigned char *buf = nullptr;
        // With a null buf, i2d_X509 allocates the memory itself, hence the OPENSSL_free after
        // copying.
        int n = i2d_X509(cert->cert.get(), &buf);
        if (n <= 0)
            return ET_E_NO_MEMORY;
        cert->der.assign(buf, buf + n);
        OPENSSL_free(buf);
    }
    *der = cert->der.data();
    *length = cert->der.size();
    return ET_OK;
}

ETResult ETGetCertSubject(ETCertificate cert, char *buf, size_t size)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    return et::copy_text(et::name_text(X509_get_subject_name(cert->cert.get())), buf, size);
}

ETResult ETGetCertIssuer(ETCertificate cert, char *buf, size_t size)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    return et::copy_text(et::name_text(X509_get_issuer_name(cert->cert.get())), buf, size);
}

ETResult ETGetCertSubjectCommonName(ETCertificate cert, char *buf, size_t size)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    X509_NAME *n = X509_get_subject_name(cert->cert.get());
    // Starting at -1 makes the search include entry 0, so the first common name in encoding order
    // is used. A subject without one gives an empty text and not an error.
    int i = X509_NAME_get_index_by_NID(n, NID_commonName, -1);
    std::string text;
    if (i >= 0) {
        unsigned char *utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i)));
        if (len >= 0)
            text.assign(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(len));
        OPENSSL_free(utf8);
    }
    return et::copy_text(text, buf, size);
}

ETResult ETGetCertValidity(ETCertificate cert, time_t *not_before, time_t *not_after)
{
    if (cert == nullptr || not_before == nullptr || not_after == nullptr)
        return ET_E_NULL_POINTER;
    struct tm b {
    }, a{};
    // Both times are converted before either output is written. ASN1_TIME_to_tm yields UTC, so
    // timegm is needed; mktime would shift the result by the local time zone.
    if (ASN1_TIME_to_tm(X509_get0_notBefore(cert->cert.get()), &b) != 1 ||
        ASN1_TIME_to_tm(X509_get0_notAfter(cert->cert.get()), &a) != 1)
        return ET_E_ASN1_DECODE;
    *not_before = timegm(&b);
    *not_after = timegm(&a);
    return ET_OK;
}

ETResult ETGetCertFingerprint(ETCertificate cert, char *buf, size_t size)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert->cert.get(), EVP_sha256(), md, &n) != 1)
        return ET_E_NO_MEMORY;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    // Each byte gives two lowercase digits, high half first: 0xa7 becomes digits[10] and
    // digits[7], "a7". SHA-256 has 32 bytes, so the text is 64 characters long.
    for (unsigned i = 0; i < n; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return et::copy_text(hex, buf, size);
}

ETResult ETGetCertNumberOfPolicyOIDs(ETCertificate cert, int *count)
{
    if (cert == nullptr || count == nullptr)
        return ET_E_NULL_POINTER;
    // A null result counts as 0 policies, which is also what a certificate without the extension
    // gives.
    auto *policies = static_cast<CERTIFICATEPOLICIES *>(
        X509_get_ext_d2i(cert->cert.get(), NID_certificate_policies, nullptr, nullptr));
    *count = policies != nullptr ? sk_POLICYINFO_num(policies) : 0;
    CERTIFICATEPOLICIES_free(policies);
    return ET_OK;
}

// X.509 encodes versions from zero, so a stored 2 is reported as version 3.
ETResult ETGetCertVersion(ETCertificate cert, int *version)
{
    if (cert == nullptr || version == nullptr)
        return ET_E_NULL_POINTER;
    *version = static_cast<int>(X509_get_version(cert->cert.get())) + 1;
    return ET_OK;
}

// Works only for serials that fit in 64 bits. A 20-byte serial, which X.509 permits, ends in
// ET_E_SERIAL_TOO_LONG, and ETGetCertLongSerialNumber is the call for it.
ETResult ETGetCertSerialNumber(ETCertificate cert, long *serial)
{
    if (cert == nullptr || serial == nullptr)
        return ET_E_NULL_POINTER;
    int64_t v = 0;
    if (ASN1_INTEGER_get_int64(&v, X509_get0_serialNumber(cert->cert.get())) != 1) {
        ERR_clear_error();
        return ET_E_SERIAL_TOO_LONG;
    }
    *serial = static_cast<long>(v);
    return ET_OK;
}

ETResult ETGetCertLongSerialNumber(ETCertificate cert, char *hex, size_t size)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    // Going through a BIGNUM removes the size limit. BN_bn2hex writes uppercase digits in whole
    // bytes, so serial 10 reads "0A", and its text must be released with OPENSSL_free.
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert->cert.get()), nullptr);
    char *text = bn != nullptr ? BN_bn2hex(bn) : nullptr;
    BN_free(bn);
    if (text == nullptr)
        return ET_E_NO_MEMORY;
    ETResult r = et::copy_text(text, hex, size);
    OPENSSL_free(text);
    return r;
}

} // extern "C"
