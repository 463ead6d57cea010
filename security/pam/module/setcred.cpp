// pam_sm_setcred: delete, refresh or establish the credentials of the stored login.
#include "module.h"

#include <cstdlib>
#include <string>

#include <security/pam_appl.h>
#include <syslog.h>

using namespace pamcell;
using namespace pamcell::module;

namespace {

// Carries out pam_sm_setcred on the login context stored with the PAM handle. The flags are tested
// in a fixed order: delete, refresh, reinitialize, which succeeds without work, and otherwise
// establish. Refresh and establish each start a helper for that context, and refresh takes its
// passwords from password_source. Without a context, delete succeeds while refresh and establish
// return PAM_CRED_UNAVAIL.
int delete_creds(pam_handle_t *pamh)
{
    fn_trace t(__func__);
    pam_cell_syslog(LOG_DEBUG, MSG_DELETING_CREDS);
    if (!stored_context(pamh))
        return t.ret(PAM_SUCCESS);
    return t.ret(purge_stored_context(pamh) == 0 ? PAM_SUCCESS : PAM_CRED_ERR);
}

int refresh_creds(pam_handle_t *pamh, frame &f, const struct pam_conv *conv, sec_login_handle_t lc)
{
    fn_trace t(__func__);
    pam_cell_syslog(LOG_DEBUG, MSG_REFRESHING_CREDS);
    if (!lc)
        return t.ret(PAM_CRED_UNAVAIL);
    password_source pw(pamh, conv, f.opts(), true);
    // Checked before the helper starts, so an unusable first-pass password costs no process.
    if (int rc = pw.begin(); rc != PAM_SUCCESS)
        return t.ret(rc);
    helper_process h;
    if (h.start(action::setcred_refresh, f.ident(), lc) != 0)
        return t.ret(PAM_AUTH_ERR);
    int result = PAM_CRED_ERR;
    // Runs at most twice: with try_first_pass a rejected stored password leads to one prompt, and
    // after that retry() returns false.
    for (;;) {
        const char *password = nullptr;
        if (int rc = pw.next(&password); rc != PAM_SUCCESS) {
            result = rc;
            break;
        }
        setcred_refresh_arg a{};
        a.nextact = ACT_PERFORM;
        bool sent = put_secret(a.password, std::string_view(password).substr(0, kPasswordBuf - 1)) && h.send(a);
        // Wiped before the outcome is looked at, so the failure path leaves no password in the
        // record either.
        explicit_bzero(&a, sizeof a);
        setcred_refresh_ret r;
        // The exchange itself broke down, so this returns without the closing ACT_TERMINATE
        // record.
        if (!sent || !h.recv(&r))
            return t.ret(PAM_AUTH_ERR);
        if (r.refresh_status != 0) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.refresh_status);
            result = PAM_CRED_ERR;
            break;
        }
        // Another password would not help here, so the loop ends without asking retry().
        if (r.validate_status == sec_rgy_server_unavailable) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            result = PAM_AUTHINFO_UNAVAIL;
            break;
        }
        if (r.validate_status == 0) {
            pw.keep();
            result = PAM_SUCCESS;
            break;
        }
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, r.validate_status);
        if (!pw.retry()) {
            result = PAM_CRED_ERR;
            break;
        }
    }
    // Every break arrives here. The result is already settled, so a failed send does not change
    // it.
    setcred_refresh_arg end{};
    end.nextact = ACT_TERMINATE;
    (void)h.send(end);
    return t.ret(result);
}

int establish_creds(pam_handle_t *pamh, frame &f, int flags, const struct pam_conv *conv, sec_login_handle_t lc)
{
    fn_trace t(__func__);
    pam_cell_syslog(LOG_DEBUG, MSG_ESTABLISHING_CREDS);
    const bool silent = flags & PAM_SILENT;
    if (!lc) {
        if (!silent)
            pam_cell_printf(conv, 0, MSG_NOT_ESTABLISHING);
        return t.ret(PAM_CRED_UNAVAIL);
    }
    error_status_t st;
    sec_login_set_context(lc, &st);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(PAM_CRED_ERR);
    }
    setcred_establish_ret r;
    {
        // The block limits the helper object's life to the exchange, before the environment and
        // messages are handled.
        helper_process h;
        if (h.start(action::setcred_establish, f.ident(), lc) != 0 || !h.recv(&r))
            return t.ret(PAM_AUTH_ERR);
    }
    // the process's own copy: sec_login_set_context has just named the credential file
    if (const char *cc = std::getenv("KRB5CCNAME"))
        pam_putenv(pamh, (std::string("KRB5CCNAME=") + cc).c_str());
    if (!silent) {
        pam_cell_printf(conv, 0, MSG_CREDS_ESTABLISHED);
        const options &o = f.opts();
        // A warnexpire of 0 turns the warning off and negative days never warn. With warnexpire
        // 14, 14 days left warns and 15 does not.
        if (!o.nowarn && o.warnexpire != 0 && r.days >= 0 && r.days <= o.warnexpire)
            pam_cell_printf(conv, 0, MSG_EXPIRES_IN, r.days);
    }
    return t.ret(PAM_SUCCESS);
}

int setcred(pam_handle_t *pamh, frame &f, int flags)
{
    fn_trace t(__func__);
    const struct pam_conv *conv = get_conv(pamh);
    if (!conv)
        pam_cell_syslog(LOG_DEBUG, MSG_NO_CONV);
    sec_login_handle_t lc = stored_context(pamh);
    pam_cell_log(LOG_DEBUG, "Login handle is 0x%08lx", reinterpret_cast<unsigned long>(lc));
    if (flags & PAM_DELETE_CRED)
        return t.ret(delete_creds(pamh));
    if (flags & PAM_REFRESH_CRED)
        return t.ret(refresh_creds(pamh, f, conv, lc));
    if (flags & PAM_REINITIALIZE_CRED)
        return t.ret(PAM_SUCCESS);
    return t.ret(establish_creds(pamh, f, flags, conv, lc));
}

} // namespace

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    frame f(svc_setcred, "pam_cell(setcred)", argc, argv);
    fn_trace t(__func__);
    return t.ret(setcred(pamh, f, flags));
}
