// The DCE login of one session: set up, validate with the password or a key from a key
// table, certify. The password arrives scrambled and is unscrambled only in a local
// copy that is wiped as soon as validation has used it.
#include "session_manager.h"

#include <web/ras_trace.h>
#include <web/scrambler.h>

#include <dce/dce_error.h>
#include <dce/sec_key_mgmt.h>

#include <cstring>

namespace {

// Turns a user name and a scrambled password into a validated and certified login context.
// dce_login presets the status to a refusal and leaves through fail() on each error, which traces
// the reason, purges the unfinished login and returns null, so the caller owns either a complete
// login or nothing. The unscrambled text is either the password itself or "KEYFILE:" and a key
// table name. A password that must be changed still yields a login, together with a non-zero
// status.
sec_login_handle_t fail(sec_login_handle_t login, error_status_t *status)
{
    if (*status != 0) {
        unsigned char text[dce_c_error_string_len];
        int st;
        dce_error_inq_text(*status, text, &st);
        RAS_trace_values(kWebsessdTrace, "data", "dce_login", __LINE__,
                         {"  Reason for failure: ", reinterpret_cast<char *>(text)});
    }
    if (login != nullptr) {
        error_status_t ignored;
        sec_login_purge_context(&login, &ignored);
    }
    return nullptr;
}

} // namespace

sec_login_handle_t dce_login(const char *user, const char *password, bool key_table_allowed, idl_long_int *failure_id,
                             error_status_t *status)
{
    *status = WEBSESS_STATUS_REFUSED;
    sec_login_handle_t login = nullptr;
    error_status_t st = 0;
    if (!sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(user)), sec_login_no_flags,
                                  &login, &st)) {
        *failure_id = WEBSESS_FAIL_SETUP_IDENTITY;
        *status = st;
        return fail(login, status);
    }

    char clear[512];
    std::snprintf(clear, sizeof clear, "%s", password);
    // codeit works in place, so clear may hold the unscrambled text from here on, and each return
    // before the wipe below has to clear it first.
    if (codeit(clear, password_decode_table) != 0) {
        explicit_bzero(clear, sizeof clear);
        *failure_id = WEBSESS_FAIL_VALIDATE_IDENTITY;
        return fail(login, status);
    }

    sec_passwd_rec_t plain{};
    sec_passwd_rec_t *key = nullptr;
    if (std::strncmp(clear, "KEYFILE:", 8) == 0) {
        // table points into clear just behind the eight-character prefix: "KEYFILE:/a/b" gives
        // "/a/b". clear must therefore stay intact until the key has been fetched.
        const char *table = clear + 8;
        // a login from a key table only for a call the gate let through; the status
        // stays the preset refusal
        if (!key_table_allowed) {
            explicit_bzero(clear, sizeof clear);
            *failure_id = WEBSESS_FAIL_VALIDATE_IDENTITY;
            return fail(login, status);
        }
        void *keydata = nullptr;
        sec_key_mgmt_get_key(rpc_c_authn_dce_secret, const_cast<char *>(table),
                             reinterpret_cast<idl_char *>(const_cast<char *>(user)), 0, &keydata, &st);
        if (st != 0) {
            explicit_bzero(clear, sizeof clear);
            *failure_id = WEBSESS_FAIL_GET_KEY;
            *status = st;
            return fail(login, status);
        }
        key = static_cast<sec_passwd_rec_t *>(keydata);
    } else {
        plain.version_number = 0;
        plain.pepper = nullptr;
        plain.key.key_type = sec_passwd_plain;
        // The record points at clear and holds no copy, so wiping clear before
        // sec_login_validate_identity would validate an empty password.
        plain.key.tagged_union.plain = reinterpret_cast<unsigned char *>(clear);
    }

    boolean32 reset = 0;
    sec_login_auth_src_t source = sec_login_auth_src_network;
    boolean32 valid = sec_login_validate_identity(login, key != nullptr ? key : &plain, &reset, &source, &st);
    // A fetched key belongs to this function and is released whether or not validation succeeded;
    // key is null when the plain password was used.
    if (key != nullptr) {
        error_status_t ignored;
        sec_key_mgmt_free_key(key, &ignored);
    }
    explicit_bzero(clear, sizeof clear);
    if (st != 0) {
        *failure_id = WEBSESS_FAIL_VALIDATE_IDENTITY;
        *status = st;
        return fail(login, status);
    }
    if (!valid)
        return fail(login, status);

    boolean32 certified = sec_login_certify_identity(login, &st);
    if (!certified || st != 0) {
        *failure_id = WEBSESS_FAIL_CERTIFY_IDENTITY;
        // Certification can fail with st still 0. The status then keeps the preset refusal, since
        // copying the 0 would look like success to create_session.
        if (st != 0)
            *status = st;
        return fail(login, status);
    }
    *failure_id = WEBSESS_FAIL_NONE;
    *status = 0;
    // A login from another source than the network is still returned; it is only traced.
    if (source != sec_login_auth_src_network)
        RAS_trace_values(kWebsessdTrace, "data", "dce_login", __LINE__,
                         {"dce_login(): No network credentials for userid =", user});
    // This has to follow the reset of the status to 0. create_session accepts this value like 0
    // and keeps the login.
    if (reset)
        *status = WEBSESS_STATUS_PASSWORD_MUST_CHANGE;
    return login;
}
