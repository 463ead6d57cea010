// Talking to the user through the application's conversation function.
#include "module.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <security/pam_appl.h>

namespace pamcell::module {

namespace {

// formats the text of id into at most PAM_MAX_MSG_SIZE bytes
void vformat(char (&out)[PAM_MAX_MSG_SIZE], uint32_t id, va_list ap)
{
    // Text that does not fit is cut and still terminated, leaving 511 characters when the size is
    // 512. The arguments must match the format stored for id, which the compiler cannot check.
    fn_trace t(__func__);
    int must_free = 0;
    char *text = pam_cell_message(id, &must_free);
    std::vsnprintf(out, sizeof out, text, ap);
    if (must_free)
        std::free(text);
}

int converse(const struct pam_conv *conv, int style, const char *text, struct pam_response **resp)
{
    // Sends a single message. *resp is nulled first, so callers can test it even if the
    // application fails without setting it.
    fn_trace t(__func__);
    struct pam_message m {
        style, text
    };
    const struct pam_message *mp = &m;
    *resp = nullptr;
    return t.ret(conv->conv(1, &mp, resp, conv->appdata_ptr));
}

void free_response(struct pam_response *resp)
{
    // A reply may hold something the user typed, so its text is wiped before being freed. Null is
    // accepted, as an application may leave no reply to a plain message.
    fn_trace t(__func__);
    if (!resp)
        return;
    if (resp->resp) {
        explicit_bzero(resp->resp, std::strlen(resp->resp));
        std::free(resp->resp);
    }
    std::free(resp);
}

} // namespace

const struct pam_conv *get_conv(pam_handle_t *pamh)
{
    // A handle without a conversation is not an error here: callers get null, and the functions
    // below answer PAM_CONV_ERR for it.
    fn_trace t(__func__);
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_CONV, &item) != PAM_SUCCESS)
        return t.ret(nullptr);
    return t.ret(static_cast<const struct pam_conv *>(item));
}

int pam_cell_printf(const struct pam_conv *conv, int is_error, uint32_t id, ...)
{
    fn_trace t(__func__);
    if (!conv || !conv->conv)
        return t.ret(PAM_CONV_ERR);
    char text[PAM_MAX_MSG_SIZE];
    va_list ap;
    va_start(ap, id);
    vformat(text, id, ap);
    va_end(ap);
    struct pam_response *resp = nullptr;
    int rc = converse(conv, is_error ? PAM_ERROR_MSG : PAM_TEXT_INFO, text, &resp);
    free_response(resp);
    return t.ret(rc);
}

int pam_cell_prompt(const struct pam_conv *conv, char **answer, int echo, uint32_t id, ...)
{
    // *answer is nulled before the checks, so early returns leave nothing for the caller to free.
    fn_trace t(__func__);
    if (answer)
        *answer = nullptr;
    if (!conv || !conv->conv || !answer)
        return t.ret(PAM_CONV_ERR);
    char text[PAM_MAX_MSG_SIZE];
    va_list ap;
    va_start(ap, id);
    vformat(text, id, ap);
    va_end(ap);
    struct pam_response *resp = nullptr;
    int rc = converse(conv, echo ? PAM_PROMPT_ECHO_ON : PAM_PROMPT_ECHO_OFF, text, &resp);
    if (resp) {
        *answer = resp->resp; // the caller's now
        // Frees the structure alone; free_response() would also wipe and free the text just handed
        // over.
        std::free(resp);
    }
    return t.ret(rc);
}

} // namespace pamcell::module
