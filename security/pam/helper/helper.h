// cellpamhelp: one process per action, started by pam_cell with one socket (see
// pamcell/helper_protocol.h). Each action file holds the actions of one concern.
#pragma once

#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <dce/sec_rgy.h>

#include <string>

namespace pamcell::helper {

struct state {
    int fd = -1;                     /* cpipe */
    sec_login_handle_t lh = nullptr; /* the context handed over, if any */
};

/* The actions; each returns when its exchange is over. */
void helper_auth(state &s);
void helper_cf_get_cell(state &s);
void helper_parse(state &s);
void helper_setcred_establish(state &s);
void helper_setcred_refresh(state &s);
void helper_sm_account(state &s);
void helper_passwd_pb(state &s);
void helper_passwd_info(state &s);
void helper_passwd_val(state &s);
void helper_passwd_change(state &s);

/* Registry bindings: authenticated with lc (packet integrity, default authentication
 * service, DCE authorisation), or, with lc null, unauthenticated. */
sec_rgy_bind_auth_info_t bind_auth(sec_login_handle_t lc);
/* A plain password record over text (which must outlive it). */
sec_passwd_rec_t plain_password(char *text);
unsigned_char_p_t uc(const char *s);

/* Whole days until the password of the context's account expires; 0 when expired; -1
 * when it never does or cannot be told. */
int days_to_pw_expiration(sec_login_handle_t lc);
/* The global name of the principal in the privilege attributes, or "" . */
std::string pac_to_name(sec_login_handle_t lc, const sec_id_pac_t &pac);
/* 1 when the context's principal may not read the hostdata object of that UUID. */
int denied_by_acl(sec_login_handle_t lc, const char *uuid_text);

} // namespace pamcell::helper
