// Protect and unprotect: CMS signed data (mode 0), signed then enveloped data (mode 2),
// and the reverse, checked against the profile's trust store.
#include "et_internal.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>

// Builds and opens CMS messages in steps, with an operation object that holds the input until an
// ending call does the work. Protecting runs ETStartProtect, ETProtect for each piece, then
// ETEndProtect, which signs and, in the encrypting mode, envelops the signed DER for a recipient
// list. Unprotecting gives the whole message to ETStartUnprotect, and ETEndUnprotect decodes it,
// decrypts it if enveloped, and verifies it. The operation keeps a plain pointer to its login, so
// the login must outlive it. Both ending calls delete the operation, even when they fail.
struct et_op_s {
    et_login_s *login = nullptr;
    bool protect = false;
    ETProtectParams params{};
    std::string data;
};

namespace {

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Copies into malloc memory because ETFreeBuffer releases it with free. Empty input still
// allocates one byte, so success never hands out a null pointer even though the length is 0.
ETResult to_buffer(const std::string &bytes, uint8_t **out, size_t *len)
{
    auto *p = static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (p == nullptr)
        return ET_E_NO_MEMORY;
    std::memcpy(p, bytes.data(), bytes.size());
    *out = p;
    *len = bytes.size();
    return ET_OK;
}

std::string bio_bytes(BIO *b)
{
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return std::string(p != nullptr ? p : "", n > 0 ? static_cast<std::size_t>(n) : 0);
}

// DER of a signed-data message over data, signed with the profile's key
ETResult sign(const et::Profile &p, const std::string &data, unsigned flags, std::string *out)
{
    Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    STACK_OF(X509) *chain = sk_X509_new_null();
    if (!in || chain == nullptr) {
        sk_X509_free(chain);
        return ET_E_NO_MEMORY;
    }
    for (auto &c : p.chain)
        sk_X509_push(chain, c.get());
    // CMS_BINARY keeps the bytes as they are; without it OpenSSL would convert line ends as for
    // MIME text and the signature would cover different data.
    unsigned cms_flags = CMS_BINARY | CMS_NOSMIMECAP;
    // Bit 1 of flags puts certificates in and bit 2 puts the content in, so 0 gives a bare
    // detached signature and 3 a self-contained message. verify looks for the signer's certificate
    // and the content inside the message, so it accepts only what was made with both bits.
    if ((flags & 1) == 0)
        cms_flags |= CMS_NOCERTS;
    if ((flags & 2) == 0)
        cms_flags |= CMS_DETACHED;
    // The chain is held back along with CMS_NOCERTS, since that flag leaves out only the signer's
    // certificate and extra certificates passed here would still be added.
    Cms cms(CMS_sign(p.cert.get(), p.key, (flags & 1) != 0 ? chain : nullptr, in.get(), cms_flags));
    sk_X509_free(chain);
    Bio der(BIO_new(BIO_s_mem()));
    if (!cms || !der || i2d_CMS_bio(der.get(), cms.get()) != 1) {
        ERR_clear_error();
        return ET_E_NO_MEMORY;
    }
    *out = bio_bytes(der.get());
    return ET_OK;
}

// The content is encrypted once with AES-256, and its key is wrapped separately for each
// recipient, so any one of them can open the message with their own private key.
ETResult encrypt(const std::vector<et::Cert> &recipients, const std::string &data, std::string *out)
{
    STACK_OF(X509) *to = sk_X509_new_null();
    Bio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (to == nullptr || !in) {
        sk_X509_free(to);
        return ET_E_NO_MEMORY;
    }
    for (auto &c : recipients)
        sk_X509_push(to, c.get());
    Cms cms(CMS_encrypt(to, in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    sk_X509_free(to);
    Bio der(BIO_new(BIO_s_mem()));
    if (!cms || !der || i2d_CMS_bio(der.get(), cms.get()) != 1) {
        ERR_clear_error();
        return ET_E_NO_MEMORY;
    }
    *out = bio_bytes(der.get());
    return ET_OK;
}

// a whole DER message; ET_E_ASN1_DECODE when it does not decode or has trailing bytes
ETResult decode(const std::string &bytes, Cms *out)
{
    // Input that is empty or starts with another byte is reported as not being a message at all,
    // while input that starts properly but fails to parse, or has bytes left over, gets
    // ET_E_ASN1_DECODE.
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != 0x30)
        return ET_E_BAD_PKCS7;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size()));
    if (cms == nullptr || p != reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()) {
        CMS_ContentInfo_free(cms);
        ERR_clear_error();
        return ET_E_ASN1_DECODE;
    }
    // The old message is released only once the new one has decoded, which lets ETEndUnprotect
    // replace the envelope with its inner message through the same variable.
    out->reset(cms);
    return ET_OK;
}

ETResult decrypt(const et::Profile &p, CMS_ContentInfo *cms, std::string *content)
{
    // Unwrapping the content key is a step of its own so that "not addressed to us" can be told
    // from damaged content. The certificate picks out the matching recipient entry.
    if (CMS_decrypt_set1_pkey_and_peer(cms, p.key, p.cert.get(), nullptr) != 1) {
        ERR_clear_error();
        return ET_E_NOT_RECIPIENT;
    }
    Bio out(BIO_new(BIO_s_mem()));
    if (!out)
        return ET_E_NO_MEMORY;
    // The key argument is null because the previous call already stored the content key in cms.
    if (CMS_decrypt(cms, nullptr, nullptr, nullptr, out.get(), CMS_BINARY) != 1) {
        ERR_clear_error();
        return ET_E_SIGNATURE; // the content was changed on the way
    }
    *content = bio_bytes(out.get());
    return ET_OK;
}

// Checks the signatures and each signer's chain; the carried certificates go to certs.
ETResult verify(const et::Profile &p, CMS_ContentInfo *cms, std::string *content, std::string *signer,
                std::vector<et::Cert> *certs)
{
    if (CMS_get0_content(cms) == nullptr || *CMS_get0_content(cms) == nullptr)
        return ET_E_BAD_PKCS7; // a detached signature carries nothing to return
    Bio out(BIO_new(BIO_s_mem()));
    if (!out)
        return ET_E_NO_MEMORY;
    // signatures first; the chains are checked below, where their failure can be told
    if (CMS_verify(cms, nullptr, p.store, nullptr, out.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return ET_E_SIGNATURE;
    }
    // CMS_get1_certs returns its own references, and share takes another for certs, so this stack
    // is freed together with its elements. The signers below are borrowed from cms, and only their
    // stack is freed.
    STACK_OF(X509) *carried = CMS_get1_certs(cms);
    for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i)
        certs->push_back(et::share(sk_X509_value(carried, i)));
    sk_X509_pop_free(carried, X509_free);
    STACK_OF(X509) *signers = CMS_get0_signers(cms);
    int n = signers != nullptr ? sk_X509_num(signers) : 0;
    // A message without signers must not pass, since the loop below would then have nothing to
    // reject. With several signers, the first failing chain decides the result.
    ETResult r = n > 0 ? ET_OK : ET_E_SIGNATURE;
    for (int i = 0; i < n && r == ET_OK; ++i)
        r = et::validate(p, sk_X509_value(signers, i), *certs, "smime_sign");
    // With more than one signer, only the first one's subject is reported.
    if (r == ET_OK)
        *signer = et::name_text(X509_get_subject_name(sk_X509_value(signers, 0)));
    sk_X509_free(signers);
    if (r == ET_OK)
        *content = bio_bytes(out.get());
    return r;
}

} // namespace

extern "C" {

ETResult ETStartProtect(ETLoginContext login, const ETProtectParams *params, ETOperation *op)
{
    if (login == nullptr || params == nullptr || op == nullptr)
        return ET_E_NULL_POINTER;
    // The recipient list matters only when encrypting, so signing accepts any value there. Just
    // the list number is kept; its names are read in ETEndProtect and may still change until then.
    if ((params->mode != ET_PROTECT_SIGN && params->mode != ET_PROTECT_SIGN_ENCRYPT) ||
        (params->mode == ET_PROTECT_SIGN_ENCRYPT &&
         (params->recipient_list < 0 || params->recipient_list >= ET_NAME_LISTS)))
        return ET_E_BAD_VALUE;
    auto *o = new (std::nothrow) et_op_s;
    if (o == nullptr)
        return ET_E_NO_MEMORY;
    o->login = login;
    o->protect = true;
    o->params = *params;
    *op = o;
    return ET_OK;
}

// Pieces are joined in call order: "ab" then "cd" is signed as "abcd". An operation started for
// unprotecting is refused here.
ETResult ETProtect(ETOperation op, const uint8_t *data, size_t length)
{
    if (op == nullptr || !op->protect)
        return ET_E_NO_OPERATION;
    if (data == nullptr && length > 0)
        return ET_E_NULL_POINTER;
    op->data.append(reinterpret_cast<const char *>(data), length);
    return ET_OK;
}

ETResult ETEndProtect(ETOperation op, uint8_t **out, size_t *out_length)
{
    // Ownership passes to this call at once, so every return below deletes the operation and the
    // caller must not use it again, whatever the result.
    std::unique_ptr<et_op_s> o(op);
    if (!o || !o->protect)
        return ET_E_NO_OPERATION;
    if (out == nullptr || out_length == nullptr)
        return ET_E_NULL_POINTER;
    const et::Profile &p = *o->login->profile;
    std::string signed_data;
    ETResult r = sign(p, o->data, o->params.flags, &signed_data);
    if (r != ET_OK || o->params.mode == ET_PROTECT_SIGN)
        return r != ET_OK ? r : to_buffer(signed_data, out, out_length);

    std::vector<et::Cert> recipients;
    {
        // The lock covers only the collecting of certificates; the shared references keep them
        // alive while encrypting without it. The list is that of the thread making this call,
        // which is not necessarily the one that started the operation.
        std::lock_guard<std::mutex> g(o->login->lock);
        for (auto &n : o->login->mine().lists[o->params.recipient_list]) {
            // One recipient without a certificate stops the whole message, so nobody is silently
            // left out.
            if (!n.encryption)
                return ET_E_NO_ENCRYPTION_CERT;
            recipients.push_back(n.encryption);
        }
    }
    if (recipients.empty())
        return ET_E_NAME_NOT_FOUND;
    std::string enveloped;
    r = encrypt(recipients, signed_data, &enveloped);
    return r != ET_OK ? r : to_buffer(enveloped, out, out_length);
}

ETResult ETStartUnprotect(ETLoginContext login, const uint8_t *data, size_t length, ETOperation *op)
{
    if (login == nullptr || op == nullptr || (data == nullptr && length > 0))
        return ET_E_NULL_POINTER;
    auto *o = new (std::nothrow) et_op_s;
    if (o == nullptr)
        return ET_E_NO_MEMORY;
    o->login = login;
    // The message is copied, so the caller may release its buffer as soon as this returns.
    o->data.assign(reinterpret_cast<const char *>(data), length);
    *op = o;
    return ET_OK;
}

ETResult ETEndUnprotect(ETOperation op, uint8_t **content, size_t *content_length, ETUnprotectInfo *info)
{
    std::unique_ptr<et_op_s> o(op);
    if (!o || o->protect)
        return ET_E_NO_OPERATION;
    if (content == nullptr || content_length == nullptr)
        return ET_E_NULL_POINTER;
    const et::Profile &p = *o->login->profile;
    Cms cms;
    ETResult r = decode(o->data, &cms);
    if (r != ET_OK)
        return r;
    bool encrypted = false;
    // An envelope is recognised by its content type, so the caller need not say which kind
    // arrived. A message that is only signed skips this step.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_enveloped) {
        std::string inner;
        if ((r = decrypt(p, cms.get(), &inner)) != ET_OK)
            return r;
        // what was encrypted must itself be a signed message
        if ((r = decode(inner, &cms)) != ET_OK)
            return r;
        encrypted = true;
    }
    // Applies to both paths: a second envelope inside the first, for example, is refused here.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return ET_E_BAD_PKCS7;
    std::string data, signer;
    std::vector<et::Cert> certs;
    if ((r = verify(p, cms.get(), &data, &signer, &certs)) != ET_OK)
        return r;
    if ((r = to_buffer(data, content, content_length)) != ET_OK)
        return r;
    {
        // The carried certificates replace the thread's list only after everything has succeeded,
        // so a failed message leaves the previous list intact. ETLoadCertificateFromList reads
        // from this list.
        std::lock_guard<std::mutex> g(o->login->lock);
        o->login->mine().certificates = std::move(certs);
    }
    if (info != nullptr) {
        et::copy_text(signer, info->signer, sizeof info->signer);
        info->encrypted = encrypted;
    }
    return ET_OK;
}

void ETFreeBuffer(uint8_t *buffer) { std::free(buffer); }

} // extern "C"
