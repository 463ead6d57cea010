// What the toolkit's sources share: the profile a login holds, the login's lists, and
// the OpenSSL ownership helpers.
#ifndef PKI_SRC_ET_INTERNAL_H
#define PKI_SRC_ET_INTERNAL_H

#include <pki/et_toolkit.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace et {

using Cert = std::shared_ptr<X509>;
// takes ownership of x (NULL gives an empty Cert)
Cert own(X509 *x);
// a new reference to x
Cert share(X509 *x);

// The settings file: key=value lines.
struct Settings {
    bool has_client_type = false;
    int client_type = 0;
    std::string ca_file, crl_file, directory;
};
// false when the file cannot be read
bool read_settings(const char *path, Settings *out);

// What a login holds of its profile; never changed after the login.
struct Profile {
    ~Profile();
    EVP_PKEY *key = nullptr;
    Cert cert;
    std::vector<Cert> chain;     // the profile's other certificates
    X509_STORE *store = nullptr; // trusted CAs and revocation lists
    bool crl_check = false;
    Settings settings;
};

// One directory attribute and its values.
using Attribute = std::pair<std::string, std::vector<std::string>>;

struct Name {
    std::string name;
    Cert encryption;
    std::vector<Attribute> attributes;
    int fail_reason = 0;
};

// the subject (or issuer) of a certificate as the toolkit writes names
std::string name_text(const X509_NAME *name);
bool same_name(const std::string &a, const std::string &b);

// Validates cert for purpose ("smime_sign", "smime_encrypt") with untrusted helpers;
// 0 or the toolkit's code.
ETResult validate(const Profile &p, X509 *cert, const std::vector<Cert> &untrusted, const char *purpose);

// the entry named dn of the directory file, or ET_E_NAME_NOT_FOUND / ET_E_NO_DIRECTORY
ETResult directory_entry(const std::string &file, const std::string &dn, std::vector<Attribute> *attributes);

// copies text into buf; ET_E_TRUNCATED (with a cut text) when it does not fit
ETResult copy_text(const std::string &text, char *buf, std::size_t size);

} // namespace et

struct et_thread_s {
    std::shared_ptr<const et::Profile> profile;
};

struct et_login_s {
    std::shared_ptr<const et::Profile> profile;
    std::mutex lock;
    bool timeout_disabled = false;
    et_thread_s thread;

    // What calls change is kept per calling thread: the certificates the last message
    // the thread unprotected carried, its current certificate and its name lists, so
    // that a reply built on one thread never sees another thread's request.
    struct ThreadState {
        std::vector<et::Cert> certificates;
        et::Cert current;
        std::vector<et::Name> lists[ET_NAME_LISTS];
    };
    std::map<std::thread::id, ThreadState> state;
    // the calling thread's state (hold lock)
    ThreadState &mine() { return state[std::this_thread::get_id()]; }
};

// a caller's reference to a certificate, with its encoding once asked for
struct et_cert_s {
    et::Cert cert;
    std::vector<uint8_t> der;
};

#endif
