// pam_cell's internals: the frame every service function runs in, its options, the
// conversation, the PAM data items and the password it obtains.
#pragma once

#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <security/pam_modules.h>

#include <string>

namespace pamcell::module {

inline constexpr const char kLoginHandleKey[] = "BRELLOW_PAM_CELL_AUTH_login_handle";
inline constexpr const char kIsDceUserKey[] = "BRELLOW_PAM_CELL_AUTH_isdceuser";
inline constexpr size_t kPasswordBuf = 512; // a prompted password keeps at most 511 characters

enum service : unsigned { svc_auth = 1, svc_setcred = 2, svc_acct = 4, svc_passwd = 8 };

struct options {
    bool debug = false, nowarn = false, use_first_pass = false, try_first_pass = false;
    bool ignore_root = false, bind_pe_site = false, proxiable = false, forwardable = false;
    bool require_cert = false, require_match = false, nondce_ok = false, check_acl = false;
    bool refresh = false;
    int warnexpire = 30;
    int retries = 3;
    std::string alt_acl;
    bool alt_acl_given = false;
};

/* The frame of one service function: counts the call, keeps libdce loaded for good, sets
 * the call's log ident and mask (the host's syslog settings are left alone), parses the
 * options and, with bind_pe_site, turns name-service lookups off until the frame ends. */
class frame {
  public:
    frame(service s, const char *ident, int argc, const char **argv);
    ~frame();
    frame(const frame &) = delete;
    frame &operator=(const frame &) = delete;
    const options &opts() const
    {
        fn_trace t(__func__);
        return opts_;
    }
    options &opts()
    {
        fn_trace t(__func__);
        return opts_;
    }
    const char *ident() const
    {
        fn_trace t(__func__);
        t.show(std::string_view(ident_));
        return ident_;
    }

  private:
    const char *ident_;
    options opts_;
    log_scope outer_;
    bool nsi_changed_ = false;
    int nsi_before_ = 1;
};

/* The conversation of the handle, or null. */
const struct pam_conv *get_conv(pam_handle_t *pamh);
/* Shows a message (PAM_ERROR_MSG when is_error, else PAM_TEXT_INFO), at most 512 bytes. */
int pam_cell_printf(const struct pam_conv *conv, int is_error, uint32_t id, ...);
/* Asks one question; *answer (the caller wipes and frees it) is null on failure. */
int pam_cell_prompt(const struct pam_conv *conv, char **answer, int echo, uint32_t id, ...);

/* The user (PAM_USER, never prompting): PAM_SUCCESS with a non-empty name, else the code. */
int get_user(pam_handle_t *pamh, const char **user);

/* The login context stored by authentication, or null. */
sec_login_handle_t stored_context(pam_handle_t *pamh);
/* Purges the stored context and clears the item. */
int purge_stored_context(pam_handle_t *pamh);
/* Clears the item without purging (the context has been dealt with). */
void clear_stored_context(pam_handle_t *pamh);
int store_context(pam_handle_t *pamh, sec_login_handle_t lc);
/* The cleanup of a data item that holds nothing to release. */
void nil_cleanup(pam_handle_t *, void *, int);

/* A password of at most 511 characters (512 when PAM_AUTHTOK fills the field), wiped
 * when it is replaced or goes away. */
class secret {
  public:
    secret() = default;
    ~secret() { clear(); }
    secret(const secret &) = delete;
    secret &operator=(const secret &) = delete;
    void set(const char *text, size_t max);
    void clear();
    bool empty() const
    {
        fn_trace t(__func__);
        return t.ret(len_ == 0);
    }
    /* The password itself: its trace shows its address only. */
    const char *c_str() const
    {
        fn_trace t(__func__);
        return t.ret(static_cast<const char *>(buf_));
    }

  private:
    char buf_[kPasswordBuf + 1] = {};
    size_t len_ = 0;
};

/* Where a password for authentication or a refresh comes from (the first-pass options). */
class password_source {
  public:
    password_source(pam_handle_t *pamh, const struct pam_conv *conv, options &o, bool in_setcred);
    /* Reads PAM_AUTHTOK: PAM_SUCCESS, or the result that ends the function. */
    int begin();
    /* A password to try, prompting when none is at hand: PAM_SUCCESS or the result. */
    int next(const char **password);
    /* After a failed attempt: whether to go round once more. */
    bool retry();
    /* After success: a prompted password becomes PAM_AUTHTOK when that held none. */
    void keep();

  private:
    pam_handle_t *pamh_;
    const struct pam_conv *conv_;
    options &o_;
    bool in_setcred_;
    bool had_authtok_ = false;
    secret first_;
    secret prompted_;
    const char *current_ = nullptr;
};

} // namespace pamcell::module
