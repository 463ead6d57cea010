// Logins: a PKCS#12 profile opened with its password, its settings and trust store.
#include "et_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace et {

// Turns a PKCS#12 file and a settings file into a login that holds the private key, its
// certificate, the accompanying certificates and an OpenSSL trust store. ETLogin reads the
// settings first, then the key file, and fills the store last, so each kind of failure has its own
// result. The Profile is held by shared pointer: logins made through ETThreadLogin use the same
// key and store, which are freed when the last holder goes.
Cert own(X509 *x) { return Cert(x, X509_free); }

// Takes one more reference, so the returned Cert and the caller's pointer are each released on
// their own; null gives an empty Cert.
Cert share(X509 *x)
{
    if (x == nullptr)
        return Cert();
    X509_up_ref(x);
    return own(x);
}

Profile::~Profile()
{
    // Both calls accept null, so a Profile dropped halfway through ETLogin is released here as
    // well.
    EVP_PKEY_free(key);
    X509_STORE_free(store);
}

namespace {

std::string trim(const std::string &s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t\r\n");
    // For " a b\r\n", b is 1 and e is 3, so substr(1, 3) gives "a b"; inner blanks stay.
    return s.substr(b, e - b + 1);
}

// loads every certificate (and, for CRL files, every revocation list) of a PEM file
bool load_pem(X509_STORE *store, const std::string &path, bool crls)
{
    // The store owns the lookup and frees it, so it is not released here.
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == nullptr)
        return false;
    int n = crls ? X509_load_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM)
                 : X509_load_cert_file(lookup, path.c_str(), X509_FILETYPE_PEM);
    // The loaders return how many objects they read, so a file without a single one counts as a
    // failure.
    return n > 0;
}

} // namespace

// True means only that the file could be opened. Absent keys leave their fields untouched, unknown
// keys are skipped, and a repeated key keeps its last value.
bool read_settings(const char *path, Settings *out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits the line, so "CAFile = /a=b.pem" gives the value "/a=b.pem";
        // lines without one, such as section headers, are skipped.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (strcasecmp(key.c_str(), "ClientType") == 0) {
            out->has_client_type = true;
            out->client_type = std::atoi(value.c_str());
        } else if (strcasecmp(key.c_str(), "CAFile") == 0)
            out->ca_file = value;
        else if (strcasecmp(key.c_str(), "CRLFile") == 0)
            out->crl_file = value;
        else if (strcasecmp(key.c_str(), "Directory") == 0)
            out->directory = value;
    }
    return true;
}

// Copies what fits and always terminates it: with size 8, ten characters are cut to seven plus the
// NUL and the result is ET_E_TRUNCATED.
ETResult copy_text(const std::string &text, char *buf, std::size_t size)
{
    if (buf == nullptr || size == 0)
        return ET_E_NULL_POINTER;
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n < text.size() ? ET_E_TRUNCATED : ET_OK;
}

} // namespace et

extern "C" {

ETResult ETQueryClientType(const char *ini, int *client_type)
{
    if (ini == nullptr)
        return ET_E_NULL_FILE_NAME;
    if (client_type == nullptr)
        return ET_E_NULL_POINTER;
    et::Settings s;
    if (!et::read_settings(ini, &s) || !s.has_client_type)
        return ET_E_NO_CLIENT_TYPE;
    *client_type = s.client_type;
    return ET_OK;
}

ETResult ETLogin(ETLoginContext *login, const char *profile, const char *password, const char *ini)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    *login = nullptr;
    if (profile == nullptr || ini == nullptr)
        return ET_E_NULL_FILE_NAME;
    if (password == nullptr)
        return ET_E_NULL_POINTER;
    auto p = std::make_shared<et::Profile>();
    if (!et::read_settings(ini, &p->settings) || !p->settings.has_client_type)
        return ET_E_NO_CLIENT_TYPE;

    FILE *f = std::fopen(profile, "rb");
    if (f == nullptr)
        return ET_E_NO_KEYS;
    PKCS12 *p12 = d2i_PKCS12_fp(f, nullptr);
    std::fclose(f);
    if (p12 == nullptr) {
        ERR_clear_error();
        return ET_E_NO_KEYS;
    }
    // Checking the MAC first tells a wrong password apart from a profile without a usable key; -1
    // makes OpenSSL measure the password itself.
    if (!PKCS12_verify_mac(p12, password, -1)) {
        PKCS12_free(p12);
        ERR_clear_error();
        return ET_E_BAD_PASSWORD;
    }
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    int ok = PKCS12_parse(p12, password, &p->key, &cert, &ca);
    PKCS12_free(p12);
    // Ownership is taken before ok is looked at, so the early return below still frees the
    // certificate.
    p->cert = et::own(cert);
    for (int i = 0; ca != nullptr && i < sk_X509_num(ca); ++i)
        p->chain.push_back(et::share(sk_X509_value(ca, i)));
    // share took a reference for each entry in chain, so this drops only the stack's own.
    sk_X509_pop_free(ca, X509_free);
    if (!ok || p->key == nullptr || !p->cert || X509_check_private_key(p->cert.get(), p->key) != 1) {
        ERR_clear_error();
        return ET_E_NO_KEYS;
    }

    p->store = X509_STORE_new();
    if (p->store == nullptr)
        return ET_E_NO_MEMORY;
    // The store takes its own reference to each certificate, independent of the one in chain.
    for (auto &c : p->chain)
        X509_STORE_add_cert(p->store, c.get());
    if (!p->settings.ca_file.empty() && !et::load_pem(p->store, p->settings.ca_file, false)) {
        ERR_clear_error();
        return ET_E_NO_KEYS;
    }
    if (!p->settings.crl_file.empty()) {
        p->crl_check = true;
        // a revocation list that cannot be read is found missing when a chain is checked
        et::load_pem(p->store, p->settings.crl_file, true);
        ERR_clear_error();
    }

    auto *l = new (std::nothrow) et_login_s;
    if (l == nullptr)
        return ET_E_NO_MEMORY;
    // The login and its embedded thread context both hold the profile, so ETThreadLogin can reach
    // it from the thread context alone.
    l->profile = p;
    l->thread.profile = p;
    *login = l;
    return ET_OK;
}

// Deleting null does nothing, so a failed login may be passed here. The profile lives on while
// another login holds it.
ETResult ETLogout(ETLoginContext login)
{
    delete login;
    return ET_OK;
}

ETResult ETDisableTimeout(ETLoginContext login, int disable)
{
    if (login == nullptr)
        return ET_E_NULL_POINTER;
    std::lock_guard<std::mutex> g(login->lock);
    login->timeout_disabled = disable != 0;
    return ET_OK;
}

// The handle points inside the login, so it must not be used after ETLogout and needs no release
// of its own.
ETResult ETGetThreadLoginContext(ETLoginContext login, ETThreadLoginContext *thread)
{
    if (login == nullptr || thread == nullptr)
        return ET_E_NULL_POINTER;
    *thread = &login->thread;
    return ET_OK;
}

// The source login must still exist during this call; afterwards the two can be logged out in
// either order.
ETResult ETThreadLogin(ETThreadLoginContext thread, ETLoginContext *login)
{
    if (thread == nullptr || login == nullptr || !thread->profile)
        return ET_E_NULL_POINTER;
    auto *l = new (std::nothrow) et_login_s;
    if (l == nullptr)
        return ET_E_NO_MEMORY;
    l->profile = thread->profile;
    l->thread.profile = thread->profile;
    *login = l;
    return ET_OK;
}

int ETQueryEntLogWarning(ETResult result) { return result > 0; }

// Returns string literals, never null, so the caller must not free them.
const char *ETEntLogToString(ETResult result)
{
    switch (result) {
    case ET_OK:
        return "success";
    case ET_E_CRL_UNAVAILABLE:
        return "no current certificate revocation list";
    case ET_E_NO_KEYS:
        return "the profile holds no usable key pair";
    case ET_E_NAME_NOT_FOUND:
        return "the name has no valid certificate";
    case ET_E_BAD_PASSWORD:
        return "wrong profile password";
    case ET_E_NO_CLIENT_TYPE:
        return "the settings file is unreadable or has no ClientType";
    case ET_E_NOT_RECIPIENT:
        return "not a recipient of the message";
    case ET_E_NO_MEMORY:
        return "out of memory";
    case ET_E_ASN1_DECODE:
        return "DER decoding error";
    case ET_E_NO_DIRECTORY:
        return "no directory";
    case ET_E_NULL_FILE_NAME:
        return "a file name is NULL";
    case ET_E_NULL_POINTER:
        return "a pointer argument is NULL";
    case ET_E_BAD_VALUE:
        return "a value is out of range";
    case ET_E_NO_OPERATION:
        return "no operation in progress";
    case ET_E_NO_ENCRYPTION_CERT:
        return "the name has no encryption certificate";
    case ET_E_BAD_PKCS7:
        return "not a signed or enveloped message";
    case ET_E_SERIAL_TOO_LONG:
        return "serial number too long";
    case ET_E_INDEX:
        return "index out of range";
    case ET_E_TRUNCATED:
        return "text truncated";
    case ET_E_SIGNATURE:
        return "signature or signer certificate refused";
    default:
        return "unknown result";
    }
}

} // extern "C"
