// What proves a login: its row in the host's store. The credential files belong to the
// login's user, who can rewrite them; the row can be written only by the store's owner.
// A file names its login's secret (the generation id); the row keeps the secret's
// digest with the principal, the cell, the certification and the expiry the login was
// given, and a context read from the files is believed only as far as the row agrees.
#include "sec/login_context.h"

#include <cell/login.h>

#include <dce/dce_clock.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unistd.h>

namespace dce_login {

namespace {

std::string digest_of(const std::string &secret)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (secret.empty() || EVP_Digest(secret.data(), secret.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

cell::LoginRow row_of(const sec_login_context &c)
{
    return cell::LoginRow{c.pag, c.principal, c.cell, digest_of(c.generation), c.certified, c.expiration};
}

// Logins left in place (a transaction that ended without deleting its credentials, a
// process that ended without a purge) are removed once their identity has run out, a
// few at each new login: the table and the credential directory stay bounded by the
// logins alive, and no login pays for all that ran out before it. A login stays for a
// while after its identity ran out, for the refresh that renews it.
void sweep(cell::Store &s)
{
    std::string err;
    auto pags = cell::logins_expired_before(s, dce_clock_time() - expired_logins_kept_for, expired_sweep_batch, err);
    if (pags.empty())
        return;
    int dir = open_creds_dir();
    for (long long pag : pags) {
        cell::login_remove(s, pag, err);
        if (dir >= 0)
            remove_creds_at(dir, static_cast<unsigned32>(pag));
    }
    if (dir >= 0)
        ::close(dir);
}

} // namespace

bool same_secret(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool record_login(const sec_login_context &c)
{
    cell::LoginRow row = row_of(c);
    std::string err;
    auto s = cell::Store::open_default(true, err);
    if (!s || row.proof.empty())
        return false;
    return s->transaction(
        [&](std::string &e) {
            sweep(*s);
            return cell::login_record(*s, row, e);
        },
        err);
}

bool update_login(const sec_login_context &c)
{
    cell::LoginRow row = row_of(c);
    std::string err;
    auto s = cell::Store::open_default(true, err);
    return s && !row.proof.empty() && cell::login_update(*s, row, err);
}

void forget_login(unsigned32 pag)
{
    std::string err;
    if (auto s = cell::Store::open_default(false, err))
        cell::login_remove(*s, pag, err);
}

bool proven(sec_login_context &c)
{
    cell::LoginRow row;
    if (!login_row(c.pag, row))
        return false;
    std::string proof = digest_of(c.generation);
    if (proof.empty() || !same_secret(proof, row.proof))
        return false;
    if (c.principal != row.principal || c.cell != row.cell)
        return false;
    // The row decides certification and expiry. A file claiming a certification the row
    // lacks is refused; one claiming less is a certification that has changed the row and
    // not yet the file.
    if (c.certified && !row.certified)
        return false;
    c.certified = row.certified;
    c.expiration = row.expiration;
    return true;
}

} // namespace dce_login
