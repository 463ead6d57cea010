// Login contexts: set-up for a principal, password validation against the registry,
// certification, refresh, purge and release.
#include "sec/key_registry.h"
#include "sec/login_context.h"
#include "sec/rgy_site.h"

#include <dce/dce_clock.h>
#include <dce/rpc_fault.h>

#include <unistd.h>

#include <ctime>

namespace {

// The principal's name within the local cell, or "" for another cell.
std::string local_principal(const std::string &name, const std::string &cell)
{
    // The order matters: both local prefixes are tried before the test for a leading slash, which
    // then catches names of other cells. A name without a leading slash is taken as local and
    // returned whole.
    if (name.rfind("/.:/", 0) == 0)
        return name.substr(4);
    if (name.rfind(cell + "/", 0) == 0)
        return name.substr(cell.size() + 1);
    if (name.rfind("/", 0) == 0)
        return "";
    return name;
}

// The earliest limit wins. At clock time 1000, a requested lifetime of 3600 below the default
// gives 4600; an account that expires at 2000 brings it down to 2000.
long long identity_expiry(const sec_login_context &c, const cell::AccountRow &a)
{
    long long life = dce_login::default_ticket_lifetime;
    // A lifetime of 0 or less counts as no request, and a longer one than the default is ignored,
    // so a caller can only shorten the ticket.
    if (c.tkt.lifetime > 0 && c.tkt.lifetime < life)
        life = c.tkt.lifetime;
    long long expiry = dce_clock_time() + life;
    if (a.expires != 0 && a.expires < expiry)
        expiry = a.expires;
    return expiry;
}

} // namespace

namespace dce_login {

// Opens a site for this one lookup and closes it on both outcomes; the close has its own status so
// that it cannot overwrite the result. When nothing is found, an empty err means that there is no
// such account, and a filled one that the registry could not answer.
bool read_account(const std::string &principal, cell::AccountRow &account, error_status_t *status)
{
    sec_rgy_handle_t site;
    sec_rgy_site_open(nullptr, &site, status);
    if (*status != error_status_ok)
        return false;
    std::string err;
    bool found = cell::account_by_name(*site->store, principal, account, err);
    error_status_t ignored;
    sec_rgy_site_close(site, &ignored);
    *status = found ? error_status_ok : err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
    return found;
}

// The shared last step of validation and refresh. It checks no password, so a caller that needs
// proof of identity must have obtained it already.
bool finish_validation(sec_login_context &c, const cell::AccountRow &account, error_status_t *status)
{
    // An expires of 0 means no expiry date; the exact second of expiry already counts as expired.
    if (account.expires != 0 && std::time(nullptr) >= account.expires) {
        *status = sec_login_s_acct_expired;
        return false;
    }
    c.expiration = identity_expiry(c, account);
    // A context without a pag gets its credentials made; one that has a pag keeps it and only has
    // its state rewritten. The new expiration is set first so that either call sees it.
    bool ok = c.pag == 0 ? make_creds(c) : write_state(c);
    *status = ok ? error_status_ok : sec_login_s_context_invalid;
    return ok;
}

} // namespace dce_login

extern "C" {

// The handle is cleared before anything can fail, so it is non-null only on success. The context
// is heap-allocated and belongs to the caller until sec_login_purge_context or
// sec_login_release_context deletes it.
boolean32 sec_login_setup_identity(unsigned_char_p_t principal, sec_login_flags_t, sec_login_handle_t *login_context,
                                   error_status_t *status)
{
    *login_context = nullptr;
    if (dce_fault_check("sec_login_setup_identity", status))
        return 0;
    std::string cell = dce_sec::local_cell();
    if (cell.empty()) {
        *status = sec_rgy_server_unavailable;
        return 0;
    }
    std::string name = local_principal(principal ? reinterpret_cast<const char *>(principal) : "", cell);
    cell::AccountRow a;
    // The name is empty for a principal of another cell and for a NULL or empty argument; all are
    // reported as not found.
    if (name.empty()) {
        *status = sec_rgy_object_not_found;
        return 0;
    }
    if (!dce_login::read_account(name, a, status))
        return 0;
    *login_context = new sec_login_context{name, cell};
    return 1;
}

// Takes either a plain password, compared with the account row, or a DES key, which
// registry_key_check compares with the registry. Only after that proof does finish_validation
// touch the context. The reset flag is zeroed at the start, so a failed call leaves it at 0.
boolean32 sec_login_validate_identity(sec_login_handle_t c, sec_passwd_rec_t *passwd, boolean32 *reset_passwd,
                                      sec_login_auth_src_t *auth_src, error_status_t *status)
{
    if (reset_passwd)
        *reset_passwd = 0;
    if (dce_fault_check("sec_login_validate_identity", status))
        return 0;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return 0;
    }
    // A null passwd makes key false and is then caught by the next test, before any field is read.
    // The same test refuses a plain record without a string, which password_matches would
    // otherwise be handed.
    bool key = passwd && passwd->key.key_type == sec_passwd_des;
    if (!passwd || (!key && (passwd->key.key_type != sec_passwd_plain || !passwd->key.tagged_union.plain))) {
        *status = sec_rgy_passwd_invalid;
        return 0;
    }
    cell::AccountRow a;
    if (!dce_login::read_account(c->principal, a, status))
        return 0;
    // the password first, so that a wrong guess learns nothing about the account
    if (key) {
        if ((*status = dce_sec::registry_key_check(c->principal, *passwd)) != error_status_ok)
            return 0;
    } else if (!cell::password_matches(a.password, reinterpret_cast<const char *>(passwd->key.tagged_union.plain))) {
        *status = sec_rgy_passwd_invalid;
        return 0;
    }
    if (!dce_login::finish_validation(*c, a, status))
        return 0;
    // A password that must be changed does not fail the validation; the caller is told and has to
    // act on it.
    if (reset_passwd)
        *reset_passwd = a.must_change;
    if (auth_src)
        *auth_src = sec_login_auth_src_network;
    return 1;
}

boolean32 sec_login_certify_identity(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_certify_identity", status))
        return 0;
    if (!dce_login::usable(c, status))
        return 0;
    // Certifying needs an effective user id of 0 or the owner of the installation.
    if (geteuid() != 0 && !dce_login::runs_as_installation_owner()) {
        *status = sec_login_s_privileged;
        return 0;
    }
    // Set before write_state so that the write sees the context as certified, and taken back if
    // the write fails, so that memory does not claim more than was stored.
    c->certified = true;
    if (!dce_login::write_state(*c)) {
        c->certified = false;
        *status = sec_login_s_context_invalid;
        return 0;
    }
    *status = error_status_ok;
    return 1;
}

boolean32 sec_login_valid_and_cert_ident(sec_login_handle_t c, sec_passwd_rec_t *passwd, boolean32 *reset_passwd,
                                         sec_login_auth_src_t *auth_src, error_status_t *status)
{
    if (dce_fault_check("sec_login_valid_and_cert_ident", status))
        return 0;
    // Certification runs only after a successful validation, so status comes from the step that
    // failed. If only certification fails the call returns 0, but the context stays validated.
    return sec_login_validate_identity(c, passwd, reset_passwd, auth_src, status) &&
           sec_login_certify_identity(c, status);
}

// Asks for no password, but reads the account again, so a deleted or expired account cannot be
// refreshed. The new expiry is counted from now with the options currently held in the context.
void sec_login_refresh_identity(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_refresh_identity", status))
        return;
    if (!dce_login::usable(c, status, true))
        return;
    cell::AccountRow a;
    if (dce_login::read_account(c->principal, a, status))
        dce_login::finish_validation(*c, a, status);
}

void sec_login_tkt_request_options(sec_login_handle_t c, sec_login_tkt_info_t *tkt_info, error_status_t *status)
{
    if (dce_fault_check("sec_login_tkt_request_options", status))
        return;
    if (!c || !tkt_info) {
        *status = sec_login_s_context_invalid;
        return;
    }
    // Only stored here: the lifetime takes effect at the next validation or refresh, so it has to
    // be set before validating to shape the first expiry.
    c->tkt = *tkt_info;
    *status = error_status_ok;
}

void sec_login_purge_context(sec_login_handle_t *login_context, error_status_t *status)
{
    if (dce_fault_check("sec_login_purge_context", status))
        return;
    sec_login_context *c = login_context ? *login_context : nullptr;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    // A pag of 0 means that no credentials were made. Otherwise they are removed along with the
    // defaults recorded for the pag, before delete, because the number is read from the context.
    if (c->pag != 0) {
        dce_login::remove_creds(c->pag);
        dce_login::forget_defaults(c->pag);
    }
    delete c;
    *login_context = nullptr;
    *status = error_status_ok;
}

// Unlike a purge, this calls neither remove_creds nor forget_defaults; it just deletes the
// context. Clearing the caller's handle makes a second release report an invalid context instead
// of freeing twice.
void sec_login_release_context(sec_login_handle_t *login_context, error_status_t *status)
{
    sec_login_context *c = login_context ? *login_context : nullptr;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    delete c;
    *login_context = nullptr;
    *status = error_status_ok;
}

} // extern "C"
