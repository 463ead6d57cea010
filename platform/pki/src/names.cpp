// Name lists: recipients and their encryption certificates, and the entries a
// directory search found.
#include "et_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

namespace {

// the name at index of list, or null (the login's lock is held)
et::Name *name_at(ETLoginContext login, int list, int index)
{
    if (list < 0 || list >= ET_NAME_LISTS)
        return nullptr;
    auto &names = login->mine().lists[list];
    if (index < 0 || static_cast<std::size_t>(index) >= names.size())
        return nullptr;
    // The pointer leads into the vector, so it holds only while the lock is kept and the list is
    // not added to or cleared.
    return &names[static_cast<std::size_t>(index)];
}

// Declares the lock guard and n in the calling function's own scope, so the lock lasts until that
// function returns. It also returns from the caller on a null login or bad index, so it must stand
// as a statement of its own, once per scope. The last return has no semicolon because the use
// supplies it.
#define LOCKED_NAME(login, list, index, n)                                                                             \
    if ((login) == nullptr)                                                                                            \
        return ET_E_NULL_POINTER;                                                                                      \
    std::lock_guard<std::mutex> g((login)->lock);                                                                      \
    et::Name *n = name_at(login, list, index);                                                                         \
    if (n == nullptr)                                                                                                  \
    return ET_E_INDEX

// A file that cannot be opened and one without a readable certificate both give an empty Cert,
// which the caller treats as having no certificate.
et::Cert read_pem_cert(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return et::Cert();
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ERR_clear_error();
    return et::own(x);
}

} // namespace

extern "C" {

ETResult ETResetNameList(ETLoginContext login, int list)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    if (list < 0 || list >= ET_NAME_LISTS)
        return ET_E_BAD_VALUE;
    std::lock_guard<std::mutex> g(login->lock);
    login->mine().lists[list].clear();
    return ET_OK;
}

// Duplicates are not merged. The reported index is zero-based, so the third name added to an empty
// list gets 2, and it may shift once ETValidateRecipients removes names.
ETResult ETAddName(ETLoginContext login, int list, const char *name, int *index)
{
    if (login == nullptr || name == nullptr)
        return ET_E_NULL_POINTER;
    if (list < 0 || list >= ET_NAME_LISTS)
        return ET_E_BAD_VALUE;
    std::lock_guard<std::mutex> g(login->lock);
    login->mine().lists[list].push_back(et::Name{name, {}, {}, 0});
    if (index != nullptr)
        *index = static_cast<int>(login->mine().lists[list].size()) - 1;
    return ET_OK;
}

ETResult ETGetNumberOfNames(ETLoginContext login, int list, int *count)
{
    if (login == nullptr || count == nullptr)
        return ET_E_NULL_POINTER;
    if (list < 0 || list >= ET_NAME_LISTS)
        return ET_E_BAD_VALUE;
    std::lock_guard<std::mutex> g(login->lock);
    *count = static_cast<int>(login->mine().lists[list].size());
    return ET_OK;
}

// Nothing is compared with the name here; ETValidateRecipients does that. The entry takes a shared
// reference, so the caller may free its handle afterwards.
ETResult ETSetEncryptionCertificate(ETLoginContext login, int list, int index, ETCertificate cert)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    LOCKED_NAME(login, list, index, n);
    n->encryption = cert->cert;
    return ET_OK;
}

// An entry has a certificate only after one was set by hand or found by ETValidateRecipients;
// before that this gives ET_E_NO_ENCRYPTION_CERT. The caller owns the new handle.
ETResult ETGetEncryptionCertificate(ETLoginContext login, int list, int index, ETCertificate *cert)
{
    if (cert == nullptr)
        return ET_E_NULL_POINTER;
    LOCKED_NAME(login, list, index, n);
    if (!n->encryption)
        return ET_E_NO_ENCRYPTION_CERT;
    *cert = new (std::nothrow) et_cert_s{n->encryption, {}};
    return *cert != nullptr ? ET_OK : ET_E_NO_MEMORY;
}

// Splits a list into usable recipients, which stay in their order, and failed ones, which move to
// list 2 with their reason. With three names of which one has an expired certificate, the list
// keeps two, list 2 gains one with ET_E_SIGNATURE, and the call returns ET_E_NAME_NOT_FOUND. An
// empty list gives ET_OK.
ETResult ETValidateRecipients(ETLoginContext login, int list)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    if (list < 0 || list >= ET_NAME_LISTS)
        return ET_E_BAD_VALUE;
    const et::Profile &p = *login->profile;
    std::lock_guard<std::mutex> g(login->lock);
    std::vector<et::Name> kept, failed;
    for (auto &n : login->mine().lists[list]) {
        // A certificate set by hand takes precedence, and the directory is consulted only when
        // there is none. The attribute's value is the path of a PEM file, and only the first value
        // is tried.
        if (!n.encryption && !p.settings.directory.empty()) {
            std::vector<et::Attribute> attributes;
            if (et::directory_entry(p.settings.directory, n.name, &attributes) == ET_OK)
                for (auto &a : attributes)
                    if (a.first == "userCertificate" && !a.second.empty())
                        n.encryption = read_pem_cert(a.second.front());
        }
        ETResult r = ET_E_NAME_NOT_FOUND;
        // The subject must match the name before the chain is checked, so a valid certificate of
        // someone else cannot stand in for the recipient. A missing certificate and a mismatch
        // both keep ET_E_NAME_NOT_FOUND.
        if (n.encryption && et::same_name(et::name_text(X509_get_subject_name(n.encryption.get())), n.name))
            r = et::validate(p, n.encryption.get(), p.chain, "smime_encrypt");
        if (r == ET_OK)
            kept.push_back(std::move(n));
        else {
            n.fail_reason = r;
            failed.push_back(std::move(n));
        }
    }
    login->mine().lists[list] = std::move(kept);
    // Names failing in list 2 itself are dropped and not put back, so afterwards it holds only
    // those that passed.
    if (list != 2)
        for (auto &n : failed)
            login->mine().lists[2].push_back(std::move(n));
    // The result says only that some name failed; the cause for each is read from list 2 with
    // ETGetValidateFailReason.
    return failed.empty() ? ET_OK : ET_E_NAME_NOT_FOUND;
}

ETResult ETGetValidateFailReason(ETLoginContext login, int list, int index, int *reason)
{
    if (reason == nullptr)
        return ET_E_NULL_POINTER;
    LOCKED_NAME(login, list, index, n);
    *reason = n->fail_reason;
    return ET_OK;
}

ETResult ETGetUniqueName(ETLoginContext login, int list, int index, char *buf, size_t size)
{
    LOCKED_NAME(login, list, index, n);
    return et::copy_text(n->name, buf, size);
}

ETResult ETGetNumberOfAttributes(ETLoginContext login, int list, int index, int *count)
{
    if (count == nullptr)
        return ET_E_NULL_POINTER;
    LOCKED_NAME(login, list, index, n);
    *count = static_cast<int>(n->attributes.size());
    return ET_OK;
}

// Gives the attribute's name; its values come from ETGetAttributeValue with the same attribute
// index. Indexes follow the order in which the names first appeared in the directory entry.
ETResult ETGetAttribute(ETLoginContext login, int list, int index, int attribute, char *buf, size_t size)
{
    LOCKED_NAME(login, list, index, n);
    if (attribute < 0 || static_cast<std::size_t>(attribute) >= n->attributes.size())
        return ET_E_INDEX;
    return et::copy_text(n->attributes[static_cast<std::size_t>(attribute)].first, buf, size);
}

// Together with ETGetNumberOfAttributes this bounds a walk over an entry: attribute indexes run
// from 0 to one below that count, and value indexes likewise for each attribute.
ETResult ETGetNumberOfAttributeValues(ETLoginContext login, int list, int index, int attribute, int *count)
{
    if (count == nullptr)
        return ET_E_NULL_POINTER;
    LOCKED_NAME(login, list, index, n);
    if (attribute < 0 || static_cast<std::size_t>(attribute) >= n->attributes.size())
        return ET_E_INDEX;
    *count = static_cast<int>(n->attributes[static_cast<std::size_t>(attribute)].second.size());
    return ET_OK;
}

ETResult ETGetAttributeValue(ETLoginContext login, int list, int index, int attribute, int value, char *buf,
                             size_t size)
{
    LOCKED_NAME(login, list, index, n);
    if (attribute < 0 || static_cast<std::size_t>(attribute) >= n->attributes.size())
        return ET_E_INDEX;
    auto &values = n->attributes[static_cast<std::size_t>(attribute)].second;
    // Both indexes are checked before use: with two values, 0 and 1 are valid and 2 gives
    // ET_E_INDEX.
    if (value < 0 || static_cast<std::size_t>(value) >= values.size())
        return ET_E_INDEX;
    return et::copy_text(values[static_cast<std::size_t>(value)], buf, size);
}

} // extern "C"
