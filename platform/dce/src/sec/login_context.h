// The state behind a sec_login_handle_t and the credential files that back it, shared
// by the login calls (validation, export and import, default contexts, queries).
#pragma once

#include "handles.h"

#include <cell/login.h>
#include <cell/registry.h>
#include <dce/sec_login.h>

#include <string>

struct sec_login_context {
    std::string principal;  // within the cell
    std::string cell;       // "/.../<cell>"
    unsigned32 pag = 0;     // names the credential files; 0 until validated
    std::string generation; // proves an exported reference is to these files
    bool certified = false;
    long long expiration = 0;   // identity expiry, suite time (<dce/dce_clock.h>)
    sec_login_tkt_info_t tkt{}; // ticket options asked for before validation
    // what get_pwent hands out; lives as long as the context
    std::string pw_name, pw_gecos, pw_dir, pw_shell;
    sec_login_pwent_t pwent{};
    dce::handles::counted<dce::handles::login_context> counted_;
};

namespace dce_login {

// Identities live this long unless the account expires first or a shorter ticket
// lifetime was asked for.
constexpr long long default_ticket_lifetime = 10 * 60 * 60;

std::string creds_dir();
std::string cred_path(unsigned32 pag);
// The credential file and its companions, in the order they are made.
const char *const companions[] = {"", ".data", ".nc", ".data.db"};

// Reads the account of a context's principal from the registry: *status is
// sec_rgy_object_not_found, sec_rgy_server_unavailable or error_status_ok.
bool read_account(const std::string &principal, cell::AccountRow &account, error_status_t *status);

// The end of a successful validation, however the principal proved itself: refuses an
// expired account, sets the identity's expiry and makes (or renews) the credential files.
bool finish_validation(sec_login_context &c, const cell::AccountRow &account, error_status_t *status);

// Credential files: made 0600 with O_EXCL|O_NOFOLLOW in a directory only the
// installation's owner (or root) can write.
bool make_creds(sec_login_context &c);
// Rewrites the .data companion (certification and expiry) in place by rename.
bool write_state(const sec_login_context &c);
// Removes a login's row and its files.
void remove_creds(unsigned32 pag);
// The credential directory opened without following a link, or -1 when it is missing,
// a link, or writable by anyone but this process's user or root.
int open_creds_dir();
// Removes a login's files from the directory opened with open_creds_dir.
void remove_creds_at(int dir, unsigned32 pag);
// A context from the files of an installation's credential file path; generation ""
// takes the files' own (a name inherited through KRB5CCNAME), otherwise it must match.
sec_login_context *context_from_files(const std::string &path, const std::string &generation);
// Whether the context's main credential file is still there.
bool creds_exist(unsigned32 pag);

// The login's row in the host's store (login_proof.cpp), which the login's user cannot
// write: made with the files, changed before them, removed with them.
bool record_login(const sec_login_context &c);
bool update_login(const sec_login_context &c);
void forget_login(unsigned32 pag);
// A login whose identity ran out is removed with its files this long after (suite time),
// by a later login of the host that removes at most expired_sweep_batch at a time.
constexpr long long expired_logins_kept_for = 60 * 60;
constexpr std::size_t expired_sweep_batch = 8;
// The row of a login (login_kept.cpp): kept by the process from an earlier read while
// nothing has been committed to the store since and the identity has not run out, else
// read from the store. False when there is none.
bool login_row(long long pag, cell::LoginRow &row);
// Whether a context read from credential files is the login its row recorded (the
// secret's digest, principal and cell agree, and the files claim no certification the
// row lacks); takes certification and expiry from the row.
bool proven(sec_login_context &c);
// Compares secrets in time that does not depend on where they differ.
bool same_secret(const std::string &a, const std::string &b);

// Whether the identity has run out (suite time).
bool expired(const sec_login_context &c);
// A validated context, or *status says why not (invalid, not validated, expired).
bool usable(const sec_login_context *c, error_status_t *status, bool allow_expired = false);

// Whether this process's effective user owns the installation's cell store: the
// stand-in's host identity, which certifies logins for unprivileged daemons as a
// host's own security daemon does.
bool runs_as_installation_owner();

// The process and thread defaults forget a context whose files were purged.
void forget_defaults(unsigned32 pag);

} // namespace dce_login

namespace dce_login {
// The context an exported buffer refers to (its files present, its generation
// matching, proven by its row in the store), or null.
sec_login_context *import_buffer(unsigned32 buf_len, const idl_byte buf[]);
// The exported form of a usable context, or false with *status saying why not.
bool export_text(const sec_login_context *c, std::string &text, error_status_t *status);
// sec_login_inquire_net_info without its fault-table entry, for the runtime's own use.
void net_info_of(const sec_login_context *c, sec_login_net_info_t *net_info, error_status_t *status);
} // namespace dce_login

namespace dce_sec {
// What an authenticated registry binding learns of its login context: the principal and
// cell it holds validated credentials for, and when they expire (suite time,
// dce_clock_time). False for a context without validated credentials.
bool login_identity(sec_login_handle_t context, std::string &principal, std::string &cell, long long &expires);
} // namespace dce_sec
