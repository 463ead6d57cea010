// The module's PAM data items and the user name.
#include "module.h"

#include <cstring>

#include <syslog.h>

namespace pamcell::module {

namespace {

void lc_cleanup(pam_handle_t *, void *data, int error_status)
{
    // PAM calls this when the item is replaced or the handle ends. error_status tells which, and
    // the two flags let the shared routine pick that apart.
    fn_trace t(__func__);
    lc_cleanup_status(static_cast<sec_login_handle_t>(data), error_status, PAM_DATA_REPLACE, PAM_DATA_SILENT);
}

} // namespace

void nil_cleanup(pam_handle_t *, void *, int) { fn_trace t(__func__); }

int get_user(pam_handle_t *pamh, const char **user)
{
    // *user is set even on failure and may then be null or empty. It points into the handle, so it
    // must not be freed. A successful lookup with no name is turned into PAM_USER_UNKNOWN.
    fn_trace t(__func__);
    const void *item = nullptr;
    int rc = pam_get_item(pamh, PAM_USER, &item);
    *user = static_cast<const char *>(item);
    if (rc != PAM_SUCCESS || !*user || !**user) {
        pam_cell_syslog(LOG_ERR, MSG_USERNAME_UNAVAILABLE, rc != PAM_SUCCESS ? rc : PAM_USER_UNKNOWN);
        return t.ret(rc != PAM_SUCCESS ? rc : PAM_USER_UNKNOWN);
    }
    return t.ret(PAM_SUCCESS);
}

sec_login_handle_t stored_context(pam_handle_t *pamh)
{
    fn_trace t(__func__);
    const void *data = nullptr;
    if (pam_get_data(pamh, kLoginHandleKey, &data) != PAM_SUCCESS)
        return t.ret(nullptr);
    // PAM returns the data as const; the cast is needed because the login calls take a modifiable
    // handle.
    return t.ret(static_cast<sec_login_handle_t>(const_cast<void *>(data)));
}

void clear_stored_context(pam_handle_t *pamh)
{
    fn_trace t(__func__);
    pam_set_data(pamh, kLoginHandleKey, nullptr, nil_cleanup);
}

int purge_stored_context(pam_handle_t *pamh)
{
    fn_trace t(__func__);
    sec_login_handle_t lc = stored_context(pamh);
    if (!lc)
        return t.ret(0);
    error_status_t st;
    sec_login_purge_context(&lc, &st);
    // The purge worked on a local copy of the handle, so the item still holds the dead value until
    // it is cleared here.
    clear_stored_context(pamh);
    return t.ret(st == error_status_ok ? 0 : 1);
}

int store_context(pam_handle_t *pamh, sec_login_handle_t lc)
{
    fn_trace t(__func__);
    return t.ret(pam_set_data(pamh, kLoginHandleKey, lc, lc_cleanup));
}

void secret::set(const char *text, size_t max)
{
    // text must not point into this object, since the old content is wiped before the copy. max
    // may not exceed kPasswordBuf, which leaves room for the terminator. Longer text is cut: 600
    // characters with max 511 keep the first 511.
    fn_trace t(__func__);
    clear();
    len_ = strnlen(text, max);
    std::memcpy(buf_, text, len_);
    buf_[len_] = '\0';
}

void secret::clear()
{
    fn_trace t(__func__);
    explicit_bzero(buf_, sizeof buf_);
    len_ = 0;
}

} // namespace pamcell::module
