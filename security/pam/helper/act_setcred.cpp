// "setcred_establish" and "setcred_refresh": the credentials of an authenticated login.
#include "helper.h"

#include <cstring>
#include <vector>

#include <syslog.h>

namespace pamcell::helper {

void helper_setcred_establish(state &s)
{
    fn_trace t(__func__);
    // the files go to the UNIX ids the registry gives the login's principal, whether or
    // not this host's passwd lists him
    error_status_t st;
    // The PAG tells chown_creds which credentials to hand over. If it or the UNIX ids cannot be
    // had, ownership stays as it is, and the reply with the days is sent all the same.
    unsigned32 pag = sec_login_inq_pag(s.lh, &st);
    uid_t uid;
    gid_t gid;
    if (st == error_status_ok) {
        find_real_unix_ids(s.lh, &uid, &gid, &st);
        if (st == error_status_ok)
            chown_creds(pag, uid, gid);
    }
    setcred_establish_ret r{};
    r.days = days_to_pw_expiration(s.lh);
    (void)send_record(s.fd, r);
}

void helper_setcred_refresh(state &s)
{
    fn_trace t(__func__);
    for (;;) {
        setcred_refresh_arg a;
        if (!recv_record(s.fd, &a) || a.nextact == ACT_TERMINATE) {
            explicit_bzero(&a, sizeof a);
            return;
        }
        setcred_refresh_ret r{};
        error_status_t st;
        // The refreshed identity is unusable until a password validates it, so the order is fixed.
        // When the refresh fails no password is tried, and validate_status keeps its initial
        // value.
        sec_login_refresh_identity(s.lh, &st);
        if (st != error_status_ok) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
            r.refresh_status = st;
        } else {
            char password[kPassword + 1] = {};
            std::memcpy(password, a.password, sizeof a.password);
            // The record points into password, which is therefore wiped only after validation.
            sec_passwd_rec_t pw = plain_password(password);
            boolean32 reset;
            sec_login_auth_src_t src;
            sec_login_validate_identity(s.lh, &pw, &reset, &src, &st);
            explicit_bzero(password, sizeof password);
            r.validate_status = st;
        }
        explicit_bzero(&a, sizeof a);
        // A refused password does not end the loop; the caller may send another until it
        // terminates or the socket fails.
        if (!send_record(s.fd, r))
            return;
    }
}

} // namespace pamcell::helper
