// The host's logins: what the credential files of each login may claim. A row is made
// when a login is validated and removed when it is purged; a server believes a
// credential file only as far as its row agrees (libdce's import of a login context).
// The row keeps a digest of the login's secret, never the secret, so reading the store
// does not let anyone present a login. Logins are host-local and not fixture data: the
// section's fixture keyword "login" takes no records and dumps none.
#pragma once

#include <cell/store.h>

namespace cell {

struct LoginRow {
    long long pag = 0;     // the number in the credential file's name
    std::string principal; // within the cell
    std::string cell;      // "/.../<cell>"
    std::string proof;     // digest of the login's secret (hex)
    bool certified = false;
    long long expiration = 0; // suite time
};

// Records a new login, replacing any row left under its number by files removed
// without a purge.
bool login_record(Store &s, const LoginRow &row, std::string &err);
// The row of a login; false when there is none (err set only on a store failure).
bool login_find(Store &s, long long pag, LoginRow &out, std::string &err);
// Changes certification and expiry of the login whose number, principal, cell and proof
// all match; false when no such row exists.
bool login_update(Store &s, const LoginRow &row, std::string &err);
void login_remove(Store &s, long long pag, std::string &err);
// Numbers of at most `most` logins whose identity ran out before `when`, oldest first;
// found through the index on expiry, so the cost does not grow with the logins alive.
std::vector<long long> logins_expired_before(Store &s, long long when, std::size_t most, std::string &err);

} // namespace cell
