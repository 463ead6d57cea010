// Obtaining the password of an authentication or a credential refresh: the first-pass
// options, one prompt at most, and PAM_AUTHTOK kept for the modules after this one.
#include "module.h"

#include <cstdlib>
#include <cstring>

#include <security/pam_appl.h>
#include <syslog.h>

namespace pamcell::module {

// Hands out password candidates one at a time. begin() comes first and decides whether the stored
// PAM_AUTHTOK may be used, next() returns the current candidate or prompts, retry() drops a
// rejected stored password so that next() can prompt, and keep() stores an accepted typed one.
// current_ points into first_ or prompted_, and null means no candidate is at hand.
password_source::password_source(pam_handle_t *pamh, const struct pam_conv *conv, options &o, bool in_setcred)
    : pamh_(pamh), conv_(conv), o_(o), in_setcred_(in_setcred)
{}

int password_source::begin()
{
    fn_trace t(__func__);
    // use_first_pass wins over try_first_pass, so retry() refuses and the stored password is the
    // only attempt.
    if (o_.use_first_pass)
        o_.try_first_pass = false;
    pam_cell_syslog(LOG_DEBUG, MSG_AUTH_OPTIONS, o_.nowarn, o_.use_first_pass, o_.try_first_pass, o_.ignore_root);
    const void *item = nullptr;
    if (pam_get_item(pamh_, PAM_AUTHTOK, &item) != PAM_SUCCESS)
        item = nullptr;
    const char *authtok = static_cast<const char *>(item);
    if (authtok) {
        // Set even when neither option lets the password be used, so keep() will not overwrite the
        // item.
        had_authtok_ = true;
        // longer than the record's field: never cut a password silently
        if (!*authtok || strnlen(authtok, kPassword + 1) > kPassword) {
            if (in_setcred_)
                pam_cell_syslog(LOG_ERR, MSG_PASSWORD_REQUIRED);
            else
                pam_cell_syslog(LOG_INFO, MSG_ILLEGAL_PASSWORD);
            return t.ret(PAM_AUTH_ERR);
        }
        pam_cell_syslog(LOG_DEBUG, MSG_TRYING_FIRST_PASS);
        if (o_.use_first_pass || o_.try_first_pass) {
            first_.set(authtok, kPassword);
            current_ = first_.c_str();
        }
    } else if (o_.use_first_pass) {
        pam_cell_syslog(LOG_ERR, MSG_PASSWORD_REQUIRED);
        return t.ret(PAM_AUTH_ERR);
    } else {
        pam_cell_syslog(LOG_DEBUG, MSG_NO_FIRST_PASS);
    }
    return t.ret(PAM_SUCCESS);
}

int password_source::next(const char **password)
{
    fn_trace t(__func__);
    *password = nullptr;
    if (current_) {
        *password = current_;
        return t.ret(PAM_SUCCESS);
    }
    if (o_.use_first_pass)
        return t.ret(PAM_AUTH_ERR);
    // Clearing it also makes retry() return false once the typed password is rejected, which ends
    // the caller's loop.
    o_.try_first_pass = false; // at most one prompt
    if (!conv_ || !conv_->conv) {
        pam_cell_syslog(LOG_ERR, MSG_CANNOT_PROMPT);
        return t.ret(PAM_AUTH_ERR);
    }
    char *answer = nullptr;
    int rc = pam_cell_prompt(conv_, &answer, 0, MSG_DCE_PASSWORD_PROMPT);
    if (rc != PAM_SUCCESS || !answer) {
        // A failed prompt may still have left text behind, so it is wiped before it is freed.
        if (answer) {
            explicit_bzero(answer, std::strlen(answer));
            std::free(answer);
        }
        pam_cell_syslog(LOG_ERR, MSG_PROMPT_FAILED);
        return t.ret(PAM_AUTH_ERR);
    }
    // Noted now, because answer is wiped and freed before the test.
    bool empty = !*answer;
    prompted_.set(answer, kPasswordBuf - 1);
    explicit_bzero(answer, std::strlen(answer));
    std::free(answer);
    if (empty) {
        pam_cell_syslog(in_setcred_ ? LOG_DEBUG : LOG_INFO, MSG_ILLEGAL_PASSWORD);
        return t.ret(PAM_AUTH_ERR);
    }
    current_ = prompted_.c_str();
    *password = current_;
    return t.ret(PAM_SUCCESS);
}

bool password_source::retry()
{
    fn_trace t(__func__);
    if (!o_.try_first_pass)
        return t.ret(false);
    current_ = nullptr;
    first_.clear();
    return t.ret(true);
}

void password_source::keep()
{
    fn_trace t(__func__);
    // Comparing pointers tells a typed password from the stored one.
    if (current_ == prompted_.c_str() && !prompted_.empty() && !had_authtok_)
        pam_set_item(pamh_, PAM_AUTHTOK, prompted_.c_str());
}

} // namespace pamcell::module
