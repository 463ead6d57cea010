// Registry bindings and password records shared by the actions.
#include "helper.h"

#include <dce/dce_clock.h>

#include <cstdio>

#include <syslog.h>

namespace pamcell::helper {

namespace {
constexpr unsigned32 kProtectPktInteg = 5;
}

// Only the type changes, as the DCE calls take unsigned, non-const text. Nothing is copied, so the
// result is valid just as long as s.
unsigned_char_p_t uc(const char *s)
{
    fn_trace t(__func__);
    return t.ret(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)));
}

sec_rgy_bind_auth_info_t bind_auth(sec_login_handle_t lc)
{
    fn_trace t(__func__);
    sec_rgy_bind_auth_info_t a{};
    if (!lc) {
        a.info_type = sec_rgy_bind_auth_none;
        return a;
    }
    a.info_type = sec_rgy_bind_auth_dce;
    a.tagged_union.dce_info.authn_level = kProtectPktInteg;
    a.tagged_union.dce_info.authn_svc = rpc_c_authn_default;
    a.tagged_union.dce_info.authz_svc = rpc_c_authz_dce;
    // Only the handle is stored, so the login context has to outlive the use of this record.
    a.tagged_union.dce_info.identity = lc;
    return a;
}

sec_passwd_rec_t plain_password(char *text)
{
    fn_trace t(__func__);
    sec_passwd_rec_t r{};
    r.version_number = 0;
    r.pepper = nullptr;
    r.key.key_type = sec_passwd_plain;
    r.key.tagged_union.plain = reinterpret_cast<unsigned char *>(text);
    return r;
}

// Finds the account behind the context, reads its effective policy and counts from now to
// whichever limit comes first, password age or fixed date.
int days_to_pw_expiration(sec_login_handle_t lc)
{
    fn_trace t(__func__);
    error_status_t st;
    sec_login_passwd_t pw = nullptr;
    sec_login_get_pwent(lc, &pw, &st);
    // These two statuses still come with a password entry, and its name is all that is needed
    // here.
    if ((st != error_status_ok && st != sec_login_s_not_certified && st != sec_login_s_unix_id_out_of_range) || !pw)
        return t.ret(-1);
    sec_rgy_bind_auth_info_t auth = bind_auth(lc);
    sec_rgy_handle_t h = nullptr;
    sec_rgy_site_bind_query(nullptr, &auth, &h, &st);
    if (st != error_status_ok)
        return t.ret(-1);
    sec_rgy_login_name_t key{}, result{};
    std::snprintf(reinterpret_cast<char *>(key.pname), sizeof key.pname, "%s",
                  reinterpret_cast<const char *>(pw->pw_name));
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_sid_t sid;
    sec_rgy_unix_sid_t usid;
    sec_rgy_acct_key_t kp;
    sec_rgy_acct_user_t user{};
    sec_rgy_acct_admin_t admin{};
    sec_rgy_acct_lookup(h, &key, &cursor, &result, &sid, &usid, &kp, &user, &admin, &st);
    sec_rgy_plcy_t policy{};
    // The policy query needs the organisation found by the lookup, so it runs only after a
    // success; st then stands for both steps.
    if (st == error_status_ok)
        sec_rgy_plcy_get_effective(h, result.oname, &policy, &st);
    error_status_t ignored;
    // Closed before st is judged, so the returns below cannot leave the binding open.
    sec_rgy_site_close(h, &ignored);
    if (st != error_status_ok)
        return t.ret(-1);
    // Zero means no limit; with neither limit set the password does not expire.
    if (policy.passwd_lifetime == 0 && policy.passwd_exp_date == 0)
        return t.ret(-1);
    long long expiry;
    if (policy.passwd_lifetime != 0) {
        // The sum is made in long long, so it cannot overflow. Changed at 1000000 with a lifetime
        // of 864000, the password lasts until 1864000; a fixed date of 1500000 is earlier and
        // wins. At 1200000 that leaves 300000 seconds, or 3 whole days.
        expiry = static_cast<long long>(user.passwd_dtm) + policy.passwd_lifetime;
        if (policy.passwd_exp_date != 0 && policy.passwd_exp_date < expiry)
            expiry = policy.passwd_exp_date;
    } else {
        expiry = policy.passwd_exp_date;
    }
    long long now = static_cast<long long>(dce_clock_time());
    if (expiry <= now)
        return t.ret(0);
    // The division rounds down, so with 86399 seconds left the result is already 0.
    long long days = (expiry - now) / 86400;
    return t.ret(days > 0x7fffffff ? 0x7fffffff : static_cast<int>(days));
}

std::string pac_to_name(sec_login_handle_t lc, const sec_id_pac_t &pac)
{
    fn_trace t(__func__);
    error_status_t st;
    sec_rgy_handle_t h = nullptr;
    sec_rgy_bind_auth_info_t auth = bind_auth(lc);
    sec_rgy_site_bind_query(nullptr, &auth, &h, &st);
    if (st != error_status_ok) {
        // If the context cannot be used for a binding, an unauthenticated one is tried, so an
        // expired ticket need not keep the name from being found.
        sec_rgy_bind_auth_info_t none = bind_auth(nullptr);
        sec_rgy_site_bind_query(nullptr, &none, &h, &st);
    }
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_NOT_AVAILABLE);
        return t.ret(std::string());
    }
    sec_rgy_name_t global{};
    // Copied because pac is const and the call takes pointers to non-const UUIDs.
    uuid_t cell = pac.realm.uuid, princ = pac.principal.uuid;
    sec_id_gen_name(h, &cell, &princ, global, nullptr, nullptr, &st);
    error_status_t ignored;
    sec_rgy_site_close(h, &ignored);
    // The empty string returned here makes passwd_info go on without the context.
    if (st != error_status_ok) {
        pam_cell_syslog(LOG_ERR, MSG_DCE_ERROR_CODE, st);
        return t.ret(std::string());
    }
    return t.ret(std::string(reinterpret_cast<const char *>(global)));
}

} // namespace pamcell::helper
