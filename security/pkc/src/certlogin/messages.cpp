// The message operations: sign and verify the login request, sign-and-encrypt the reply
// and its reverse, the signer's certificate.
#include "certlogin.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each operation checks its arguments, then runs a toolkit start/end sequence through protect or
// unprotect, which copy the result into malloc memory that the caller owns. Unprotecting a message
// also leaves the certificates it carried in the login's list. pkinit_cms_sign_enc_as_rep searches
// that list for the requester's certificate, so the request must have been unprotected first for
// it to find one there. pkinit_cms_extract_cert searches it for the signer's, under a login of its
// own that it hands over in the signer record.
bool usable(const pkinit_cms_buffer_t *b) { return b != nullptr && b->length > 0 && b->data != nullptr; }

// An empty result still gets a one-byte block, so success means a non-null pointer to free. On
// failure out is left untouched.
error_status_t copy_out(const uint8_t *data, size_t length, pkinit_cms_buffer_t *out)
{
    auto *p = static_cast<idl_byte *>(std::malloc(length > 0 ? length : 1));
    if (p == nullptr)
        return pkc_s_no_memory;
    std::memcpy(p, data, length);
    out->data = p;
    out->length = static_cast<unsigned32>(length);
    return 0;
}

error_status_t protect(ETLoginContext login, int mode, const pkinit_cms_buffer_t *data, pkinit_cms_buffer_t *out)
{
    ETProtectParams params{mode, "text/plain", ET_PROTECT_DEFAULT_FLAGS, 1};
    ETOperation op = nullptr;
    ETResult r = ETStartProtect(login, &params, &op);
    if (r != ET_OK)
        return PKC_ET(r);
    // A failed step still has to end the operation, which releases it and any partial output. The
    // result of that ending is not stored, so r keeps the first error for the status.
    if ((r = ETProtect(op, data->data, data->length)) != ET_OK) {
        uint8_t *ignored = nullptr;
        size_t n = 0;
        ETEndProtect(op, &ignored, &n);
        ETFreeBuffer(ignored);
        return PKC_ET(r);
    }
    uint8_t *msg = nullptr;
    size_t n = 0;
    if ((r = ETEndProtect(op, &msg, &n)) != ET_OK)
        return PKC_ET(r);
    // The toolkit's buffer goes back through ETFreeBuffer whether or not the copy succeeded; the
    // caller only ever holds the malloc copy.
    error_status_t st = copy_out(msg, n, out);
    ETFreeBuffer(msg);
    return st;
}

// unprotects in with login; the content to out, the signer's name to info
error_status_t unprotect(ETLoginContext login, const pkinit_cms_buffer_t *in, pkinit_cms_buffer_t *out,
                         ETUnprotectInfo *info)
{
    ETOperation op = nullptr;
    ETResult r = ETStartUnprotect(login, in->data, in->length, &op);
    if (r != ET_OK)
        return PKC_ET(r);
    uint8_t *content = nullptr;
    size_t n = 0;
    r = ETEndUnprotect(op, &content, &n, info);
    if (r != ET_OK && r != -3959) // -3959: accepted like success
        return PKC_ET(r);
    // With a null out the content is dropped and the status is 0: pkinit_cms_extract_cert wants
    // just the signer's name and the certificate list.
    error_status_t st = out != nullptr ? copy_out(content, n, out) : 0;
    ETFreeBuffer(content);
    return st;
}

// The comparison is byte for byte, so a difference in case or spacing is no match. A subject that
// cannot be read also counts as no match, not as an error.
bool subject_is(ETCertificate cert, const char *name)
{
    char subject[PKINIT_CMS_SIGNER_NAME_MAX + 1];
    return ETGetCertSubject(cert, subject, sizeof subject) == ET_OK && std::strcmp(subject, name) == 0;
}

} // namespace

extern "C" {

error_status_t pkinit_cms_sign_as_req(ETLoginContext login, const pkinit_cms_buffer_t *data,
                                      pkinit_cms_buffer_t *signed_out)
{
    if (login == nullptr || !usable(data) || signed_out == nullptr)
        return pkc_s_bad_param;
    return protect(login, ET_PROTECT_SIGN, data, signed_out);
}

error_status_t pkinit_cms_verify_as_req(ETLoginContext login, const pkinit_cms_buffer_t *signed_in,
                                        pkinit_cms_buffer_t *data_out, unsigned32 *word_out)
{
    // Cleared before the argument check, so the word is 0 even when another argument is refused.
    if (word_out != nullptr)
        *word_out = 0;
    if (login == nullptr || !usable(signed_in) || data_out == nullptr || word_out == nullptr)
        return pkc_s_bad_param;
    ETUnprotectInfo info{};
    return unprotect(login, signed_in, data_out, &info);
}

error_status_t pkinit_cms_ver_dec_as_rep(ETLoginContext login, const pkinit_cms_buffer_t *protected_in,
                                         pkinit_cms_buffer_t *data_out)
{
    if (login == nullptr || !usable(protected_in) || data_out == nullptr)
        return pkc_s_bad_param;
    ETUnprotectInfo info{};
    return unprotect(login, protected_in, data_out, &info);
}

error_status_t pkinit_cms_sign_enc_as_rep(ETLoginContext login, const pkinit_cms_requester_t *requester,
                                          const pkinit_cms_buffer_t *data, pkinit_cms_buffer_t *protected_out)
{
    if (login == nullptr || requester == nullptr || requester->name == nullptr || requester->name[0] == '\0' ||
        !usable(data) || protected_out == nullptr)
        return pkc_s_bad_param;
    // Names left by earlier use of this login would otherwise stand beside the requester in list
    // 1, which is validated as the recipients below.
    for (int list = 0; list < ET_NAME_LISTS; ++list)
        ETResetNameList(login, list);

    // The requester's encryption certificate among those its request carried (the
    // calling thread's certificate list); only a certificate issued to the requester's
    // own name is taken, so the reply is never encrypted for anyone else.
    const char *name = requester->name;
    int count = 0;
    bool added = false, failed = ETGetNumberOfCertificates(login, &count) != ET_OK;
    // The first match ends the search. With three certificates, where 0 is not for encryption and
    // 1 bears the name, 0 is skipped, 1 sets added, and 2 is never loaded.
    for (int i = 0; !failed && !added && i < count; ++i) {
        int allowed = 0;
        ETCertificate cert = nullptr;
        if (ETLoadCertificateFromList(login, i) != ET_OK ||
            ETGetCertKeyUsage(login, ET_USAGE_ENCRYPTION, &allowed) != ET_OK) {
            failed = true;
            break;
        }
        // Usage is asked of the loaded certificate before a handle is fetched, so this path has
        // nothing to free.
        if (!allowed)
            continue;
        if (ETGetCertificate(login, &cert) != ET_OK) {
            failed = true;
            break;
        }
        if (subject_is(cert, name)) {
            int index = 0;
            // If the name goes in but its certificate does not, failed is set and the reset below
            // removes the half-made entry before the name is added again.
            failed = ETAddName(login, 1, name, &index) != ET_OK ||
                     ETSetEncryptionCertificate(login, 1, index, cert) != ET_OK;
            added = !failed;
        }
        ETFreeCertificate(cert);
    }
    ETResetCertificate(login);
    if (failed || !added) {
        // the name alone: its certificate then comes from the directory
        ETResetNameList(login, 1);
        ETAddName(login, 1, name, nullptr);
    }
    ETResult r = ETValidateRecipients(login, 1);
    if (r != ET_OK)
        return PKC_ET(r);
    error_status_t st = protect(login, ET_PROTECT_SIGN_ENCRYPT, data, protected_out);
    int names = 0;
    ETGetNumberOfNames(login, 1, &names);
    // Inspection cannot change the outcome: its statuses are dropped, and st still holds the
    // result of protect.
    for (int i = 0; i < names; ++i)
        PrintEntrustNameInformation(login, 1, i);
    ETResetNameList(login, 1);
    return st;
}

error_status_t pkinit_cms_extract_cert(ETLoginContext login, const pkinit_cms_buffer_t *signed_in,
                                       pkinit_cms_buffer_t *cert_out, pkinit_cms_signer_t **signer)
{
    if (login == nullptr || !usable(signed_in) || cert_out == nullptr || signer == nullptr)
        return pkc_s_bad_param;
    *signer = nullptr;
    ETThreadLoginContext thread = nullptr;
    ETLoginContext per_call = nullptr;
    // Once ETThreadLogin succeeds, each error path below must log per_call out; on success the
    // record takes it over, and pkinit_cms_logout_ent_thread_ctx can end it later.
    ETResult r = ETGetThreadLoginContext(login, &thread);
    if (r == ET_OK)
        r = ETThreadLogin(thread, &per_call);
    if (r != ET_OK)
        return PKC_ET(r);

    // the message is unprotected by the per-call login, whose certificate list then
    // holds what this message carried
    ETUnprotectInfo info{};
    error_status_t st = unprotect(per_call, signed_in, nullptr, &info);
    if (st != 0) {
        ETLogout(per_call);
        return st;
    }
    auto *record = static_cast<pkinit_cms_signer_t *>(std::calloc(1, sizeof(pkinit_cms_signer_t)));
    if (record == nullptr) {
        ETLogout(per_call);
        return pkc_s_no_memory;
    }
    std::memcpy(record->name, info.signer, sizeof record->name); // both 513 bytes, NUL-terminated
    record->thread_login = per_call;

    // the signer's own certificate, wherever it stands among those carried
    int count = 0;
    ETGetNumberOfCertificates(per_call, &count);
    // st doubles as the loop's "not found yet" flag: it starts non-zero, and the first successful
    // copy sets it to 0 and stops the loop. When no carried certificate matches, or the count
    // could not be read and stays 0, this preset is what the caller gets.
    st = pkc_s_no_memory;
    for (int i = 0; i < count && st != 0; ++i) {
        ETCertificate cert = nullptr;
        // A certificate that cannot be loaded is passed over and the search goes on, unlike in
        // pkinit_cms_sign_enc_as_rep, where it ends the search.
        if (ETLoadCertificateFromList(per_call, i) != ET_OK || ETGetCertificate(per_call, &cert) != ET_OK)
            continue;
        const uint8_t *der = nullptr;
        size_t length = 0;
        if (subject_is(cert, record->name) && ETGetCertEncoding(cert, &der, &length) == ET_OK)
            st = copy_out(der, length, cert_out);
        ETFreeCertificate(cert);
    }
    ETResetCertificate(per_call);
    if (st != 0) {
        ETLogout(per_call);
        std::free(record);
        return st;
    }
    *signer = record;
    return 0;
}

} // extern "C"
