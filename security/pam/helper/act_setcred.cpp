// "setcred_establish" and "setcred_refresh": the credentials of an authenticated login.
#include "helper.h"

#include <cstring>
#include <vector>

#include <pwd.h>
#include <syslog.h>

namespace pamcell::helper {

void helper_setcred_establish(state &s)
{
    setcred_establish_arg a;
    if (!recv_record(s.fd, &a))
        return;
    error_status_t st;
    unsigned32 pag = sec_login_inq_pag(s.lh, &st);
    if (st == error_status_ok) {
        // the files go to the local user who logs in, whom the login program runs as
        struct passwd pwd, *found = nullptr;
        std::vector<char> buf(2048);
        char user[sizeof a.local_user + 1] = {};
        std::memcpy(user, a.local_user, sizeof a.local_user);
        if (user[0] && getpwnam_r(user, &pwd, buf.data(), buf.size(), &found) == 0 && found)
            chown_creds(pag, found->pw_uid, found->pw_gid);
    }
    setcred_establish_ret r{};
    r.days = days_to_pw_expiration(s.lh);
    (void)send_record(s.fd, r);
}

void helper_setcred_refresh(state &s)
{
    for (;;) {
        setcred_refresh_arg a;
        if (!recv_record(s.fd, &a) || a.nextact == ACT_TERMINATE) {
            explicit_bzero(&a, sizeof a);
            return;
        }
        setcred_refresh_ret r{};
        error_status_t st;
        sec_login_refresh_identity(s.lh, &st);
        if (st != error_status_ok) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
            r.refresh_status = st;
        } else {
            char password[kPassword + 1] = {};
            std::memcpy(password, a.password, sizeof a.password);
            sec_passwd_rec_t pw = plain_password(password);
            boolean32 reset;
            sec_login_auth_src_t src;
            sec_login_validate_identity(s.lh, &pw, &reset, &src, &st);
            explicit_bzero(password, sizeof password);
            r.validate_status = st;
        }
        explicit_bzero(&a, sizeof a);
        if (!send_record(s.fd, r))
            return;
    }
}

} // namespace pamcell::helper
