// pam_sm_authenticate: the user's DCE password checked by cellpamhelp's "auth" action.
#include "module.h"
#include "pam_codes.h"

#include <cstring>
#include <vector>

#include <pwd.h>
#include <syslog.h>

using namespace pamcell;
using namespace pamcell::module;

namespace {

// Checks the user's DCE password through cellpamhelp and leaves the resulting login context with
// the PAM handle, where account management picks it up. A first helper splits the global name, so
// that superusers can be passed over before a password is sought. A second one then serves the
// password attempts until one succeeds, the password source gives up or an exchange fails.
bool is_local_superuser(const char *user)
{
    fn_trace t(__func__);
    struct passwd pwd, *found = nullptr;
    std::vector<char> buf(2048);
    bool root = getpwnam_r(user, &pwd, buf.data(), buf.size(), &found) == 0 && found && found->pw_uid == 0;
    // The buffer can hold the password field of the passwd entry, so it is wiped before the vector
    // frees it.
    explicit_bzero(buf.data(), buf.size());
    return t.ret(root);
}

int authenticate(pam_handle_t *pamh, frame &f)
{
    fn_trace t(__func__);
    options &o = f.opts();
    const struct pam_conv *conv = get_conv(pamh);
    if (!conv)
        pam_cell_syslog(LOG_WARNING, MSG_NO_CONV);

    // A context left from an earlier authentication on this handle would otherwise be taken by
    // account management as belonging to this login.
    if (stored_context(pamh)) {
        pam_cell_syslog(LOG_DEBUG, MSG_DELETING_LEFTOVER);
        purge_stored_context(pamh);
    }

    const char *user = nullptr;
    if (get_user(pamh, &user) != PAM_SUCCESS)
        return t.ret(PAM_USER_UNKNOWN);
    pam_cell_syslog(LOG_DEBUG, MSG_USERNAME, user);
    const std::string global = name_to_fullname(user);
    pam_cell_syslog(LOG_DEBUG, MSG_GLOBAL_NAME, global.c_str());

    std::string principal;
    {
        helper_process h;
        parse_arg a{};
        parse_ret r;
        if (!put_text(a.name, global) || h.start(action::parse, f.ident()) != 0 || !h.send(a) || !h.recv(&r))
            return t.ret(PAM_AUTH_ERR);
        h.finish();
        if (r.status != 0) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.status);
            return t.ret(PAM_AUTHINFO_UNAVAIL);
        }
        principal = get_text(r.principal);
    }

    // The principal is relative to its cell, so the name root matches whichever cell it comes
    // from, even when the local account has another uid or does not exist.
    if (o.ignore_root && (principal == "root" || is_local_superuser(user))) {
        pam_cell_syslog(LOG_INFO, MSG_IGNORING_SUPERUSER, user);
        return t.ret(PAM_IGNORE);
    }

    password_source pw(pamh, conv, o, false);
    if (int rc = pw.begin(); rc != PAM_SUCCESS)
        return t.ret(rc);

    helper_process h;
    if (h.start(action::auth, f.ident()) != 0)
        return t.ret(PAM_AUTH_ERR);
    bool unknown = false, marked = false;
    int result = PAM_AUTH_ERR;
    for (;;) {
        const char *password = nullptr;
        if (int rc = pw.next(&password); rc != PAM_SUCCESS) {
            result = rc;
            break;
        }
        auth_arg a{};
        a.nextact = ACT_PERFORM;
        // With both options set the field is 0x8 | 0x10 = 0x18; with neither it is 0.
        a.tkt_options = (o.proxiable ? kTktProxiable : 0) | (o.forwardable ? kTktForwardable : 0);
        a.require_cert = o.require_cert ? 1 : 0;
        bool filled = put_text(a.name, global) && put_secret(a.password, password);
        bool sent = filled && h.send(a);
        // Wiped before the outcome is looked at, so the early return below leaves no password in
        // this record.
        explicit_bzero(&a, sizeof a);
        auth_ret r;
        if (!sent || !h.recv(&r))
            return t.ret(PAM_AUTH_ERR);

        bool ok = false;
        // Reset on each attempt, so the final result reflects the last reply only.
        unknown = false;
        if (r.status == sec_rgy_object_not_found) {
            unknown = true;
        } else if (r.status == sec_rgy_passwd_invalid) {
            // a wrong password is not worth a log line
        } else if (r.status == sec_rgy_server_unavailable) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            return t.ret(PAM_AUTHINFO_UNAVAIL);
        } else if (r.status == 0) {
            ok = true;
        } else {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.status);
        }

        sec_login_handle_t lc = nullptr;
        // The context is the next message on the pipe after the reply. Its length has already been
        // held to kMaxContext by the record check in recv.
        if (ok && r.context_len) {
            std::vector<unsigned char> text;
            if (!h.recv_context(r.context_len, &text))
                return t.ret(PAM_AUTH_ERR);
            error_status_t st;
            lc = import_context(text, &st);
            if (!lc) {
                pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
                return t.ret(PAM_AUTH_ERR);
            }
        }
        // Any status that gets this far except object-not-found sets the mark, a wrong password
        // included. Account management with nondce_ok then refuses such a user instead of treating
        // the account as local. The data is null because only its presence is tested.
        if (!unknown && !marked) {
            if (int rc = pam_set_data(pamh, kIsDceUserKey, nullptr, nil_cleanup); rc != PAM_SUCCESS)
                pam_cell_syslog(LOG_ERR, MSG_PAM_ERROR, rc);
            marked = true;
        }
        if (ok) {
            pw.keep();
            if (lc) {
                // When storing fails, the context is purged here; the result is still taken from
                // the reply below.
                if (int rc = store_context(pamh, lc); rc != PAM_SUCCESS) {
                    pam_cell_syslog(LOG_ERR, MSG_PAM_ERROR, rc);
                    error_status_t ignored;
                    sec_login_purge_context(&lc, &ignored);
                }
            }
            result = r.reset_passwd ? PAM_NEW_AUTHTOK_REQD : PAM_SUCCESS;
            break;
        }
        // Once no retry is left, an unknown user is told apart from a wrong password, so the PAM
        // stack can treat the two differently.
        if (!pw.retry()) {
            result = unknown ? PAM_USER_UNKNOWN : PAM_AUTH_ERR;
            break;
        }
    }
    // Reached only through the breaks; the returns inside the loop leave closing and reaping to
    // the destructor of h. A failed send is ignored because the result is already settled.
    auth_arg end{};
    end.nextact = ACT_TERMINATE;
    (void)h.send(end);
    return t.ret(result);
}

} // namespace

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    frame f(svc_auth, "pam_cell(auth)", argc, argv);
    fn_trace t(__func__);
    return t.ret(authenticate(pamh, f));
}
