// "account": whether an authenticated DCE user may use this host.
#include "helper.h"

#include <dce/dced.h>
#include <dce/uuid.h>

#include <cstring>
#include <vector>

#include <pwd.h>
#include <syslog.h>

namespace pamcell::helper {

namespace {

// Decides whether the user of the helper's login context may use this host, and answers with one
// account_ret. helper_sm_account receives the request, and check_account runs its tests in order
// until one settles the answer: local superuser, cell, account entry, matching user ids, then the
// access objects. denied_by_acl tests an object by trying to read it as that user. Reasons go to
// syslog, while the reply carries a result and at times a message for the user.
constexpr const char kDefaultAclObject[] = "14d5e798-2f75-11d1-9c40-9e62070caa77";
constexpr unsigned32 kAccountProtectPktInteg = 5;

// the cell of the context's principal; 0, or a wire result (already logged)
uint32_t context_cell(sec_login_handle_t lc, std::string *cell)
{
    fn_trace t(__func__);
    error_status_t st;
    sec_login_net_info_t info{};
    sec_login_inquire_net_info(lc, &info, &st);
    // A context that is not certified still names its principal, so it passes here; check_account
    // rules on it later by require_cert.
    if (st != error_status_ok && st != sec_login_s_not_certified) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(WIRE_AUTHINFO_UNAVAIL);
    }
    sec_rgy_handle_t h = nullptr;
    sec_rgy_bind_auth_info_t auth = bind_auth(lc);
    sec_rgy_site_bind_query(nullptr, &auth, &h, &st);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
        sec_login_free_net_info(&info);
        return t.ret(WIRE_AUTHINFO_UNAVAIL);
    }
    sec_rgy_name_t name{};
    uuid_t realm = info.pac.realm.uuid, princ = info.pac.principal.uuid;
    sec_id_gen_name(h, &realm, &princ, nullptr, name, nullptr, &st);
    // The cleanup reports into its own variable, so the status of the name lookup is still in st
    // for the test below.
    error_status_t ignored;
    sec_rgy_site_close(h, &ignored);
    sec_login_free_net_info(&info);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(WIRE_AUTHINFO_UNAVAIL);
    }
    *cell = reinterpret_cast<const char *>(name);
    return t.ret(WIRE_SUCCESS);
}

uint32_t check_account(const state &s, const account_arg &a, account_ret *r)
{
    fn_trace t(__func__);
    char user[sizeof a.local_user + 1] = {};
    // The buffer is zeroed and one byte longer than the field, so user ends in a NUL even if the
    // field is full.
    std::memcpy(user, a.local_user, sizeof a.local_user);
    struct passwd pwd, *local = nullptr;
    std::vector<char> buf(2048);
    if (getpwnam_r(user, &pwd, buf.data(), buf.size(), &local) != 0)
        local = nullptr;
    // Stands before the first DCE call, so a superuser is passed over even while DCE cannot be
    // reached. The uid decides, not the name.
    if (a.ignore_root && local && local->pw_uid == 0) {
        pam_cell_syslog(LOG_INFO, MSG_IGNORING_SUPERUSER, user);
        return t.ret(WIRE_IGNORE);
    }

    std::string cell;
    if (uint32_t res = context_cell(s.lh, &cell))
        return t.ret(res);
    if (!cell_is_ok(cell.c_str())) {
        // Silent only keeps the message out of the reply; the syslog line below is written either
        // way.
        if (!(a.flags & kWireSilent)) {
            r->msgid = MSG_CELL_NOT_PERMITTED;
            // A cell name too long for the field drops the message, rather than sending it with an
            // empty cell.
            if (!put_text(r->cell, cell))
                r->msgid = 0;
        }
        pam_cell_syslog(LOG_INFO, MSG_REJECTED_FOREIGN, user);
        return t.ret(WIRE_USER_UNKNOWN);
    }

    error_status_t st;
    sec_login_passwd_t pw = nullptr;
    sec_login_get_pwent(s.lh, &pw, &st);
    if (st == sec_login_s_not_certified) {
        // Without require_cert the checks go on, as they do for a Unix id out of range below.
        if (a.require_cert) {
            pam_cell_syslog(LOG_NOTICE, MSG_NOT_CERTIFIED);
            return t.ret(WIRE_PERM_DENIED);
        }
    } else if (st == sec_login_s_unix_id_out_of_range) {
        if (a.require_cert) {
            if (!(a.flags & kWireSilent))
                r->msgid = MSG_UID_BOUNDS;
            return t.ret(WIRE_PERM_DENIED);
        }
    } else if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(WIRE_PERM_DENIED);
    }

    if (a.require_match && local) {
        uid_t uid;
        gid_t gid;
        find_real_unix_ids(s.lh, &uid, &gid, &st);
        // A uid of -1 is taken as no id found and refuses, whatever the local entry holds.
        if (st != error_status_ok || uid == static_cast<uid_t>(-1) || uid != local->pw_uid) {
            pam_cell_syslog(LOG_NOTICE, MSG_UIDS_DIFFER);
            return t.ret(WIRE_PERM_DENIED);
        }
    }
    if (a.check_acl && denied_by_acl(s.lh, kDefaultAclObject)) {
        pam_cell_syslog(LOG_NOTICE, MSG_ACL_DENIED, kDefaultAclObject);
        return t.ret(WIRE_PERM_DENIED);
    }
    // Separate from the default object: when both are asked for, the user must pass both. The text
    // can be used as it stands because K::text demands a NUL within the field.
    if (a.alt_acl_given && denied_by_acl(s.lh, a.alt_acl)) {
        pam_cell_syslog(LOG_NOTICE, MSG_ACL_DENIED, a.alt_acl);
        return t.ret(WIRE_PERM_DENIED);
    }
    return t.ret(WIRE_SUCCESS);
}

} // namespace

// Returns 0 for access and 1 for refusal. Failures count as refusal, so a malformed uuid or a dced
// that cannot be reached keeps the user out.
int denied_by_acl(sec_login_handle_t lc, const char *uuid_text)
{
    fn_trace t(__func__);
    error_status_t st;
    uuid_t id;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(uuid_text), &id, &st);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_BAD_UUID, uuid_text);
        return t.ret(1);
    }
    dced_binding_handle_t h = nullptr;
    dced_binding_create(uc("hostdata"), 0, &h, &st);
    if (st != error_status_ok) {
        if (st == rpc_s_unknown_if)
            pam_cell_syslog(LOG_ERR, MSG_HOSTDATA_DISABLED);
        else
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(1);
    }
    // Starts as refused, and only the two branches below that clear it let the user in.
    int denied = 1;
    // Binds with the user's own context, so that dced judges the user's rights and not those of
    // the helper process.
    dced_binding_set_auth_info(h, kAccountProtectPktInteg, rpc_c_authn_default, lc, rpc_c_authz_dce, &st);
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
    } else {
        dced_string_list_t *data = nullptr;
        // The read itself is the test: the data is released unseen.
        dced_hostdata_read(h, &id, &dced_g_uuid_fileattr, &data, &st);
        if (st == error_status_ok) {
            error_status_t ignored;
            dced_objects_release(h, 1, data, &ignored);
            denied = 0;
        } else if (st == dced_s_attr_type_mismatch) {
            // Lets the user in as well, since the read was not refused for lack of rights and the
            // content does not matter here.
            denied = 0;
        } else if (st == dced_s_not_found) {
            pam_cell_syslog(LOG_ERR, MSG_ACL_OBJECT_MISSING, uuid_text);
        } else if (st == rpc_s_unknown_if) {
            pam_cell_syslog(LOG_ERR, MSG_HOSTDATA_DISABLED);
        } else if (st != sec_acl_not_authorized) {
            // A plain lack of rights is not logged here, because check_account logs each refusal
            // with the object's name.
            pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        }
    }
    error_status_t ignored;
    dced_binding_free(h, &ignored);
    return t.ret(denied);
}

void helper_sm_account(state &s)
{
    fn_trace t(__func__);
    account_arg a;
    // Zeroed so that fields nobody sets go out as empty texts and message id 0, which the record
    // check accepts.
    account_ret r{};
    if (!recv_record(s.fd, &a)) {
        // A request that cannot be received is still answered, so the other side gets a result
        // instead of waiting for its timeout.
        r.result = WIRE_TRY_AGAIN;
    } else {
        r.result = check_account(s, a, &r);
    }
    (void)send_record(s.fd, r);
}

} // namespace pamcell::helper
