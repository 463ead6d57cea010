// pam_sm_acct_mgmt: whether the authenticated user may use this host.
#include "module.h"
#include "pam_codes.h"

#include <vector>

#include <pwd.h>
#include <syslog.h>

using namespace pamcell;
using namespace pamcell::module;

namespace {

// Decides whether the user may use this host, mostly by handing the stored login context to
// cellpamhelp and translating its verdict to a PAM result. The superuser exemption comes first and
// needs no helper. Without a stored context, the nondce_ok option and the mark left by
// pam_sm_authenticate decide alone.
int account(pam_handle_t *pamh, frame &f, int flags)
{
    fn_trace t(__func__);
    const options &o = f.opts();
    pam_cell_syslog(LOG_DEBUG, MSG_ACCT_OPTIONS, o.nowarn, o.ignore_root, o.require_match);
    const struct pam_conv *conv = get_conv(pamh);
    if (!conv)
        pam_cell_syslog(LOG_WARNING, MSG_NO_CONV);
    const char *user = nullptr;
    if (get_user(pamh, &user) != PAM_SUCCESS)
        return t.ret(PAM_USER_UNKNOWN);
    pam_cell_syslog(LOG_DEBUG, MSG_USERNAME, user);

    {
        struct passwd pwd, *found = nullptr;
        std::vector<char> buf(2048);
        // A lookup that fails or finds no entry exempts nobody; the user goes on to the checks
        // below.
        if (o.ignore_root && getpwnam_r(user, &pwd, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_uid == 0) {
            pam_cell_syslog(LOG_INFO, MSG_IGNORING_SUPERUSER, user);
            return t.ret(PAM_IGNORE);
        }
    }

    sec_login_handle_t lc = stored_context(pamh);
    int result;
    if (lc) {
        account_arg a{};
        a.ignore_root = o.ignore_root;
        a.require_match = o.require_match;
        a.require_cert = o.require_cert;
        a.check_acl = o.check_acl;
        a.flags = to_wire_flags(flags);
        a.alt_acl_given = o.alt_acl_given;
        // The local name is cut to 1023 characters so that it fits its 1024-byte field with the
        // NUL. An alt_acl that does not fit makes filled false, which ends in PAM_AUTH_ERR before
        // a helper is started.
        bool filled = put_text(a.alt_acl, o.alt_acl) && put_text(a.local_user, std::string_view(user).substr(0, 1023));
        account_ret r;
        helper_process h;
        if (!filled || h.start(action::account, f.ident(), lc) != 0 || !h.send(a) || !h.recv(&r)) {
            result = PAM_AUTH_ERR;
        } else {
            if (r.result != WIRE_SUCCESS && r.msgid == MSG_CELL_NOT_PERMITTED)
                pam_cell_printf(conv, 1, MSG_CELL_NOT_PERMITTED, r.cell);
            else if (r.result != WIRE_SUCCESS && r.msgid == MSG_UID_BOUNDS)
                pam_cell_printf(conv, 1, MSG_UID_BOUNDS);
            result = to_linux_result(r.result);
        }
        explicit_bzero(&a, sizeof a);
    } else if (o.nondce_ok) {
        const void *data = nullptr;
        // Only the presence of the mark counts, not its data. A marked user is known to DCE but
        // has no context here, so is refused; an unmarked one passes as a purely local user.
        result = pam_get_data(pamh, kIsDceUserKey, &data) == PAM_SUCCESS ? PAM_PERM_DENIED : PAM_SUCCESS;
    } else {
        pam_cell_syslog(LOG_DEBUG, MSG_IGNORING_NON_DCE, user);
        return t.ret(PAM_USER_UNKNOWN);
    }
    // A refused user must not keep credentials, so the context goes with any result but success.
    if (result != PAM_SUCCESS && lc)
        purge_stored_context(pamh);
    return t.ret(result);
}

} // namespace

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    frame f(svc_acct, "pam_cell(acct)", argc, argv);
    fn_trace t(__func__);
    return t.ret(account(pamh, f, flags));
}
