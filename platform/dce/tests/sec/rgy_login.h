// Logins and update bindings as the registry tests make them.
#pragma once

#include <dce/sec_login.h>
#include <dce/sec_rgy.h>

#include <cstring>
#include <string>

namespace rgy_test {

// A validated login context of name with password, or null with *status set.
inline sec_login_handle_t login(const char *name, const char *password, error_status_t *status)
{
    sec_login_handle_t c = nullptr;
    if (!sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(name)), sec_login_no_flags, &c,
                                  status))
        return nullptr;
    // The record takes a mutable pointer, so the password is copied; the copy must outlive the
    // validate call, since the record only points into it.
    std::string pw = password;
    sec_passwd_rec_t rec{};
    rec.key.key_type = sec_passwd_plain;
    rec.key.tagged_union.plain = reinterpret_cast<unsigned char *>(pw.data());
    boolean32 reset = 0;
    sec_login_auth_src_t src;
    if (!sec_login_validate_identity(c, &rec, &reset, &src, status)) {
        error_status_t ignored;
        // The purge reports into its own variable, so *status still holds why validation failed.
        sec_login_purge_context(&c, &ignored);
        return nullptr;
    }
    return c;
}

// The result carries the handle itself, so c must stay unpurged while a binding made from it is in
// use.
inline sec_rgy_bind_auth_info_t auth_with(sec_login_handle_t c)
{
    sec_rgy_bind_auth_info_t a{};
    a.info_type = sec_rgy_bind_auth_dce;
    a.tagged_union.dce_info.authn_level = 5;
    a.tagged_union.dce_info.authn_svc = rpc_c_authn_default;
    a.tagged_union.dce_info.authz_svc = rpc_c_authz_dce;
    a.tagged_union.dce_info.identity = c;
    return a;
}

// Takes a non-const reference because the record borrows text's buffer: text must outlive the
// record and not be resized meanwhile.
inline sec_passwd_rec_t plain(std::string &text)
{
    sec_passwd_rec_t rec{};
    rec.key.key_type = sec_passwd_plain;
    rec.key.tagged_union.plain = reinterpret_cast<unsigned char *>(text.data());
    return rec;
}

// Changes target's password from an update site bound with caller's login context.
inline error_status_t change_password(sec_login_handle_t caller, std::string caller_pw, const char *target,
                                      std::string new_pw, unsigned32 *version = nullptr)
{
    sec_rgy_bind_auth_info_t a = auth_with(caller);
    sec_rgy_handle_t h = nullptr;
    error_status_t st;
    sec_rgy_site_bind_update(nullptr, &a, &h, &st);
    if (st != error_status_ok)
        return st;
    sec_rgy_login_name_t name{};
    // Copying at most size minus one bytes into the zeroed name keeps it NUL-terminated; a longer
    // target is cut short.
    std::strncpy(reinterpret_cast<char *>(name.pname), target, sizeof name.pname - 1);
    sec_passwd_rec_t old_key = plain(caller_pw), new_key = plain(new_pw);
    unsigned32 v = 0;
    // The old key is the caller's password, not the target's: stress() passes "adminpw" to change
    // alice's.
    sec_rgy_acct_passwd(h, &name, &old_key, &new_key, sec_passwd_des, &v, &st);
    // Written even when the change failed, but left untouched when the bind failed above.
    if (version)
        *version = v;
    // Closing gets its own status so that st still reports the password change.
    error_status_t ignored;
    sec_rgy_site_close(h, &ignored);
    return st;
}

} // namespace rgy_test
