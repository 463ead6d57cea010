// "passwd_info", "passwd_val_old" and "passwd_change": the steps of a password change.
#include "helper.h"

#include <cstring>
#include <vector>

#include <syslog.h>

namespace pamcell::helper {

namespace {

// Reads up to the terminating NUL, so it suits only registry texts known to have one.
std::string text_of(const unsigned char *s)
{
    fn_trace t(__func__);
    return t.ret(std::string(reinterpret_cast<const char *>(s)));
}

void fill_account(passwd_info_ret *r, const sec_rgy_login_name_t &name, const sec_rgy_acct_user_t &user,
                  const sec_rgy_plcy_t &policy)
{
    fn_trace t(__func__);
    // The password text is measured with strnlen, at most one byte less than its field, instead of
    // going through text_of, so the read stays inside the field even if no NUL is found.
    bool ok = put_text(r->user.gecos, text_of(user.gecos)) && put_text(r->user.homedir, text_of(user.homedir)) &&
              put_text(r->user.shell, text_of(user.shell)) &&
              put_text(r->user.passwd,
                       std::string(reinterpret_cast<const char *>(user.passwd),
                                   strnlen(reinterpret_cast<const char *>(user.passwd), sizeof user.passwd - 1))) &&
              put_text(r->login_name.pname, text_of(name.pname)) &&
              put_text(r->login_name.gname, text_of(name.gname)) && put_text(r->login_name.oname, text_of(name.oname));
    (void)ok; // registry texts fit their fields by type
    r->user.passwd_version = user.passwd_version;
    r->user.passwd_dtm = user.passwd_dtm;
    r->user.flags = user.flags;
    r->policy.passwd_min_len = policy.passwd_min_len;
    r->policy.passwd_lifetime = policy.passwd_lifetime;
    r->policy.passwd_exp_date = policy.passwd_exp_date;
    r->policy.acct_lifespan = policy.acct_lifespan;
    r->policy.passwd_flags = policy.passwd_flags;
}

// Works in two stages: first it finds out whose context was handed over, if any, then it looks up
// the account of a.principal, with that context where it is usable and without authentication
// otherwise.
void passwd_info(state &s, const passwd_info_arg &a, passwd_info_ret *r)
{
    fn_trace t(__func__);
    sec_login_handle_t auth_lc = nullptr;
    std::string caller;
    if (s.lh) {
        error_status_t st;
        sec_login_net_info_t info{};
        sec_login_inquire_net_info(s.lh, &info, &st);
        // An uncertified context still yields its network information, and that is enough to name
        // the caller here.
        if (st == error_status_ok || st == sec_login_s_not_certified) {
            caller = pac_to_name(s.lh, info.pac);
            sec_login_free_net_info(&info);
            if (!caller.empty()) {
                // The second party is a caller changing someone else's password. If the context
                // names /.../c/u1 and the request /.../c/u2, second_party becomes 1; with equal
                // names it stays as it was. do_not_use_borrowed switches the comparison off, but
                // the context is still used for the binding.
                if (!a.do_not_use_borrowed && caller != get_text(a.global_name)) {
                    r->second_party = 1;
                    pam_cell_syslog(LOG_DEBUG, MSG_SECOND_PARTY, caller.c_str(), a.global_name);
                }
                // The context counts only once its principal has a name; with an empty name
                // auth_lc stays null and the lookup is unauthenticated.
                r->keep_auth_info = 1;
                auth_lc = s.lh;
                if (!put_text(r->caller, caller))
                    r->caller[0] = '\0';
            }
        }
    }

    // At most two passes: the retry needs a non-null auth_lc and clears it before continuing.
    for (;;) {
        error_status_t st;
        sec_rgy_handle_t h = nullptr;
        sec_rgy_bind_auth_info_t auth = bind_auth(auth_lc);
        sec_rgy_site_bind_query(uc(a.cell), &auth, &h, &st);
        // Remembered separately because the lookup overwrites st, while closing the handle and
        // judging the error both depend on whether the bind worked.
        bool bound = st == error_status_ok;
        sec_rgy_login_name_t key{}, result{};
        sec_rgy_acct_user_t user{};
        if (bound) {
            // Only the principal is given; group and organisation stay blank for the registry to
            // fill in. The complete name comes back in result, whose organisation the policy query
            // needs.
            std::memcpy(key.pname, a.principal, sizeof a.principal);
            sec_rgy_cursor_t cursor;
            sec_rgy_cursor_reset(&cursor);
            sec_rgy_sid_t sid;
            sec_rgy_unix_sid_t usid;
            sec_rgy_acct_key_t kp;
            sec_rgy_acct_admin_t admin{};
            sec_rgy_acct_lookup(h, &key, &cursor, &result, &sid, &usid, &kp, &user, &admin, &st);
        }
        // An expired ticket spoils only the authenticated way in, so the lookup is tried again
        // without it. Both flags are taken back first, since the reply must not promise the use of
        // a context that no longer works.
        if (st == rpc_s_auth_tkt_expired && auth_lc) {
            pam_cell_syslog(LOG_DEBUG, MSG_TICKET_EXPIRED, caller.c_str());
            r->second_party = 0;
            r->keep_auth_info = 0;
            if (bound) {
                error_status_t ignored;
                // The next pass starts with a new handle, so this one would be lost if it were not
                // closed now.
                sec_rgy_site_close(h, &ignored);
            }
            auth_lc = nullptr;
            continue;
        }
        if (st == error_status_ok) {
            sec_rgy_plcy_t policy{};
            // The effective policy combines the registry-wide rules with those of the
            // organisation. Its status replaces that of the lookup, so an account without a
            // readable policy is reported as a failure.
            sec_rgy_plcy_get_effective(h, result.oname, &policy, &st);
            if (st == error_status_ok) {
                fill_account(r, result, user, policy);
                r->result = WIRE_SUCCESS;
            } else {
                pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
                r->result = WIRE_TRY_AGAIN;
                r->msgid = MSG_INTERNAL_DCE;
            }
        } else if (st == rpc_s_auth_tkt_expired) {
            // Reached only on an unauthenticated pass, since with a context the same status leads
            // to the retry above.
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
            r->result = WIRE_TRY_AGAIN;
            r->msgid = MSG_INTERNAL_DCE;
        } else if (bound && (st == sec_rgy_no_more_entries || st == sec_rgy_object_not_found)) {
            // The user is called unknown only after a successful bind. The same status from the
            // bind itself would concern the cell, not the user, and falls to the next branch.
            r->result = WIRE_USER_UNKNOWN;
            r->msgid = MSG_USER_NOT_FOUND;
        } else if (!bound || st == sec_rgy_server_unavailable) {
            pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
            r->result = WIRE_TRY_AGAIN;
            r->msgid = MSG_DCE_NOT_AVAILABLE;
        } else {
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
            r->result = WIRE_AUTHTOK_ERR;
            r->msgid = MSG_INTERNAL_DCE;
        }
        // The raw status goes along with the translated result, whichever branch was taken.
        r->status = st;
        if (bound) {
            error_status_t ignored;
            sec_rgy_site_close(h, &ignored);
        }
        return;
    }
}

} // namespace

void helper_passwd_info(state &s)
{
    fn_trace t(__func__);
    passwd_info_arg a;
    if (!recv_record(s.fd, &a))
        return;
    passwd_info_ret r{};
    passwd_info(s, a, &r);
    (void)send_record(s.fd, r);
}

void helper_passwd_val(state &s)
{
    // With a handed-over context the password is checked against that one. Otherwise each attempt
    // builds a context in own, and a validated one is exported to the caller.
    fn_trace t(__func__);
    sec_login_handle_t own = nullptr;
    error_status_t ignored;
    for (;;) {
        passwd_val_arg a;
        // A non-null own means an earlier attempt left a context behind, so the next record ends
        // the exchange whatever its nextact. A wrong password clears own, and that is what allows
        // another try.
        if (!recv_record(s.fd, &a) || a.nextact == ACT_TERMINATE || own) {
            explicit_bzero(&a, sizeof a);
            break;
        }
        passwd_val_ret r{};
        std::vector<unsigned char> context;
        error_status_t st = error_status_ok;
        sec_login_handle_t lc = s.lh;
        // Cleared when no context can be validated; r then already holds the answer and the
        // password step is skipped.
        bool ready = true;
        if (s.lh) {
            // Refreshing makes the existing identity ready to be validated again, so it has to
            // come before the password check.
            sec_login_refresh_identity(s.lh, &st);
            if (st != error_status_ok) {
                pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
                r = {st, WIRE_TRY_AGAIN, MSG_INTERNAL_DCE, 0};
                ready = false;
            }
        } else {
            char name[kName + 1] = {};
            std::memcpy(name, a.name, sizeof a.name);
            if (!sec_login_setup_identity(uc(name), sec_login_no_flags, &own, &st)) {
                // Nothing was set up, and both the loop test and the final release rely on own
                // being null in that case.
                own = nullptr;
                if (st == sec_rgy_object_not_found) {
                    r = {st, WIRE_USER_UNKNOWN, MSG_USER_NOT_FOUND, 0};
                } else {
                    pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
                    r = {st, WIRE_TRY_AGAIN, MSG_DCE_NOT_AVAILABLE, 0};
                }
                ready = false;
            }
            lc = own;
        }
        if (ready) {
            char password[kPassword + 1] = {};
            std::memcpy(password, a.password, sizeof a.password);
            sec_passwd_rec_t pw = plain_password(password);
            boolean32 reset;
            sec_login_auth_src_t src;
            // The verdict is read from st in the branches below, which need the reason and not
            // just yes or no.
            sec_login_validate_identity(lc, &pw, &reset, &src, &st);
            explicit_bzero(password, sizeof password);
            if (st == sec_rgy_server_unavailable) {
                pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
                r = {st, WIRE_TRY_AGAIN, MSG_DCE_NOT_AVAILABLE, 0};
            } else if (st == sec_login_s_invalid_password || st == sec_rgy_passwd_invalid) {
                // The rejected context is purged with its files, so the next attempt sets up a new
                // one. A context handed over in s.lh is left alone, as it belongs to the login and
                // not to this attempt.
                if (own)
                    sec_login_purge_context(&own, &ignored);
                own = nullptr;
                r = {st, WIRE_PERM_DENIED, MSG_PERMISSION_DENIED, 0};
            } else if (st != error_status_ok) {
                pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
                r = {st, WIRE_PERM_DENIED, MSG_INTERNAL_DCE, 0};
            } else if (own) {
                // Only a context made here is exported; the caller already has the one in s.lh. On
                // success the rest of the reply stays as initialised and just the length is added.
                dce_pam_export_context(own, &context, &st);
                if (st != error_status_ok) {
                    sec_login_purge_context(&own, &ignored);
                    own = nullptr;
                    r = {st, WIRE_AUTH_ERR, MSG_INTERNAL_DCE, 0};
                } else {
                    r.context_len = static_cast<uint32_t>(context.size());
                }
            }
        }
        explicit_bzero(&a, sizeof a);
        bool sent = send_record(s.fd, r);
        // The same exchange as in helper_auth: the record first, then context_len raw bytes, and
        // only for status 0.
        if (sent && r.status == 0 && r.context_len)
            sent = dce_pam_write_pipe(s.fd, context.data(), context.size()) == 0;
        if (!context.empty())
            explicit_bzero(context.data(), context.size());
        if (!sent)
            break;
    }
    // the exported context's files stay for pam_cell; this process lets go of its handle
    if (own)
        sec_login_release_context(&own, &ignored);
}

void helper_passwd_change(state &s)
{
    fn_trace t(__func__);
    passwd_change_arg a;
    if (!recv_record(s.fd, &a))
        return;
    passwd_change_ret r{};
    error_status_t st;
    sec_rgy_handle_t h = nullptr;
    // Without a handed-over context the binding is unauthenticated, and the old password sent
    // below is what speaks for the caller.
    sec_rgy_bind_auth_info_t auth = bind_auth(s.lh);
    sec_rgy_site_bind_update(uc(a.site), &auth, &h, &st);
    if (st != error_status_ok) {
        r = {WIRE_TRY_AGAIN, MSG_DCE_NOT_AVAILABLE, st};
    } else {
        sec_rgy_login_name_t name{};
        std::memcpy(name.pname, a.login_name.pname, sizeof name.pname);
        std::memcpy(name.gname, a.login_name.gname, sizeof name.gname);
        std::memcpy(name.oname, a.login_name.oname, sizeof name.oname);
        char old_pw[kPassword + 1] = {}, new_pw[kPassword + 1] = {};
        std::memcpy(old_pw, a.old_password, sizeof a.old_password);
        std::memcpy(new_pw, a.new_password, sizeof a.new_password);
        // Both records merely point into the buffers, so these must stay intact until the registry
        // call returns and are wiped straight after it.
        sec_passwd_rec_t caller_key = plain_password(old_pw);
        sec_passwd_rec_t new_key = plain_password(new_pw);
        unsigned32 version = 0;
        sec_rgy_acct_passwd(h, &name, &caller_key, &new_key, sec_passwd_des, &version, &st);
        explicit_bzero(old_pw, sizeof old_pw);
        explicit_bzero(new_pw, sizeof new_pw);
        // Trouble with the server at this point gives WIRE_AUTHTOK_ERR, whereas a failed bind gave
        // WIRE_TRY_AGAIN: there the change had not yet been attempted. If st is clean, r stays as
        // initialised.
        if (st == sec_rgy_not_authorized)
            r = {WIRE_PERM_DENIED, MSG_PERMISSION_DENIED, st};
        else if (st == sec_rgy_server_unavailable)
            r = {WIRE_AUTHTOK_ERR, MSG_DCE_NOT_AVAILABLE, st};
        else if (st != error_status_ok)
            r = {WIRE_AUTHTOK_ERR, MSG_INTERNAL_DCE, st};
        error_status_t ignored;
        sec_rgy_site_close(h, &ignored);
    }
    // The received record holds both passwords too, so it is wiped on the bind failure path as
    // well.
    explicit_bzero(&a, sizeof a);
    (void)send_record(s.fd, r);
}

} // namespace pamcell::helper
