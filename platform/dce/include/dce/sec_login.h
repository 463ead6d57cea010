/* Logins of the stand-in cell: a context is set up for a principal, validated with
 * its password, which makes its credential files under var/security/creds, and can be
 * exported to and imported by another process as a reference to those files. */
#ifndef DCE_SEC_LOGIN_H
#define DCE_SEC_LOGIN_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sec_login_context *sec_login_handle_t;
typedef unsigned32 sec_login_flags_t;
#define sec_login_no_flags 0

typedef enum {
    sec_login_auth_src_network = 0,
    sec_login_auth_src_local = 1,
    sec_login_auth_src_overridden = 2
} sec_login_auth_src_t;

typedef enum { sec_passwd_none = 0, sec_passwd_plain = 1, sec_passwd_des = 2 } sec_passwd_type_t;

typedef struct {
    unsigned32 version_number;
    unsigned char *pepper;
    struct {
        sec_passwd_type_t key_type;
        union {
            unsigned char *plain;   /* NUL-terminated clear text */
            unsigned8 des_key[8];
        } tagged_union;
    } key;
} sec_passwd_rec_t;

/* A context for the principal ("name", "/.:/name" or "/.../<cell>/name"); an unknown
 * principal gives sec_rgy_object_not_found. Returns whether it worked. */
boolean32 sec_login_setup_identity(unsigned_char_p_t principal, sec_login_flags_t flags,
                                   sec_login_handle_t *login_context, error_status_t *status);

/* Checks the plain password against the registry (sec_rgy_passwd_invalid when wrong,
 * sec_login_s_acct_expired for an expired account) and makes the context's credential
 * files. *reset_passwd tells that the password must be changed. */
boolean32 sec_login_validate_identity(sec_login_handle_t login_context, sec_passwd_rec_t *passwd,
                                      boolean32 *reset_passwd, sec_login_auth_src_t *auth_src,
                                      error_status_t *status);

/* Certifies a validated context; only with effective user id 0. */
boolean32 sec_login_certify_identity(sec_login_handle_t login_context, error_status_t *status);

/* Writes "FILE:<credential file>" and the context's generation id, each NUL-terminated,
 * into buf; a shorter buffer gives sec_login_s_buffer_too_small with *len_needed set. */
void sec_login_export_context(sec_login_handle_t login_context, unsigned32 buf_len, idl_byte buf[],
                              unsigned32 *len_used, unsigned32 *len_needed, error_status_t *status);
/* A context from an exported one whose credential files still exist
 * (sec_login_s_context_invalid otherwise). */
void sec_login_import_context(unsigned32 buf_len, idl_byte buf[], sec_login_handle_t *login_context,
                              error_status_t *status);

/* purge removes the credential files and frees the context; release only frees it. */
void sec_login_purge_context(sec_login_handle_t *login_context, error_status_t *status);
void sec_login_release_context(sec_login_handle_t *login_context, error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
