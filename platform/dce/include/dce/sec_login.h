/* Logins of the stand-in cell: a context is set up for a principal, validated with
 * its password, which makes its credential files under var/security/creds
 * (dcecred_%08x with .data, .nc and .data.db beside it, all 0600), and can be exported
 * to and imported by another process as a reference to those files. An identity lives
 * ten hours, or less when the account expires first; a context whose identity ran out
 * answers rpc_s_auth_tkt_expired until it is refreshed. */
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
            unsigned char *plain; /* NUL-terminated clear text */
            unsigned8 des_key[8];
        } tagged_union;
    } key;
} sec_passwd_rec_t;

/* Ticket options asked for before validation; a lifetime other than 0 (seconds)
 * shortens the identity's life. */
typedef struct {
    unsigned32 options;
    signed32 postdated_time;
    signed32 renewable_lifetime;
    signed32 lifetime;
} sec_login_tkt_info_t;

typedef signed32 sec_timeval_sec_t;

/* An item of the privilege attributes: its version-2 UUID (UNIX number in the first
 * word for principals and groups) and its name. */
typedef struct {
    uuid_t uuid;
    unsigned_char_p_t name;
} sec_id_t;

typedef struct {
    boolean32 authenticated; /* the identity was validated by the registry */
    sec_id_t realm;          /* the cell */
    sec_id_t principal;
    sec_id_t group; /* the account's primary group */
} sec_id_pac_t;

typedef struct {
    sec_id_pac_t pac;
    sec_timeval_sec_t acct_expiration_date;   /* 0: never */
    sec_timeval_sec_t passwd_expiration_date; /* 0: never */
    sec_timeval_sec_t identity_expiration_date;
} sec_login_net_info_t;

/* The UNIX view of a context's account; pw_passwd is always "*". */
typedef struct {
    unsigned_char_p_t pw_name;
    unsigned_char_p_t pw_passwd;
    signed32 pw_uid;
    signed32 pw_gid;
    unsigned_char_p_t pw_gecos;
    unsigned_char_p_t pw_dir;
    unsigned_char_p_t pw_shell;
} sec_login_pwent_t;
typedef sec_login_pwent_t *sec_login_passwd_t;

/* A context for the principal ("name", "/.:/name" or "/.../<cell>/name"); an unknown
 * principal gives sec_rgy_object_not_found. Returns whether it worked. */
boolean32 sec_login_setup_identity(unsigned_char_p_t principal, sec_login_flags_t flags,
                                   sec_login_handle_t *login_context, error_status_t *status);

/* Checks the plain password, or a DES key (a version_number other than 0 must be the
 * current key version), against the registry (sec_rgy_passwd_invalid when wrong,
 * sec_login_s_acct_expired for an expired account) and makes the context's credential
 * files. *reset_passwd tells that the password must be changed. */
boolean32 sec_login_validate_identity(sec_login_handle_t login_context, sec_passwd_rec_t *passwd,
                                      boolean32 *reset_passwd, sec_login_auth_src_t *auth_src, error_status_t *status);

/* Validates with the principal's key from a key table (named as in <dce/sec_key_mgmt.h>;
 * NULL: the host's default table), version try_kvno or, with 0, the newest; the
 * version used goes to *used_kvno. A key the registry no longer holds is
 * sec_rgy_passwd_invalid; key-table failures keep their sec_key_mgmt_e_* status. */
boolean32 sec_login_valid_from_keytable(sec_login_handle_t login_context, unsigned32 authn_service, void *arg,
                                        unsigned32 try_kvno, unsigned32 *used_kvno, boolean32 *reset_passwd,
                                        sec_login_auth_src_t *auth_src, error_status_t *status);

/* Certifies a validated context; only with effective user id 0, or as the user that owns
 * the installation's cell store (the host's identity: a host's security daemon certifies
 * for unprivileged daemons). */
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

/* Validation and certification in one call (certification needs effective uid 0 or the
 * ownership of the installation's cell store). */
boolean32 sec_login_valid_and_cert_ident(sec_login_handle_t login_context, sec_passwd_rec_t *passwd,
                                         boolean32 *reset_passwd, sec_login_auth_src_t *auth_src,
                                         error_status_t *status);

/* New tickets for a validated context: the account is read again (an expired or
 * removed account is refused) and the identity's expiry moves on. */
void sec_login_refresh_identity(sec_login_handle_t login_context, error_status_t *status);

/* Records ticket options for the context's next validation or refresh. */
void sec_login_tkt_request_options(sec_login_handle_t login_context, sec_login_tkt_info_t *tkt_info,
                                   error_status_t *status);

/* Like sec_login_export_context, for a context that need not be the current one. Both
 * fill the rest of buf, up to buf_len, with zero bytes. */
void sec_login_gen_export_context_np(sec_login_handle_t login_context, unsigned32 buf_len, idl_byte buf[],
                                     unsigned32 *len_used, unsigned32 *len_needed, error_status_t *status);

/* Default contexts. A thread's own default (sec_login_import_set_thrdctx_np) comes
 * before the process's (sec_login_set_context, sec_login_import_set_ctx_np), which
 * comes before the credential file the process inherited in KRB5CCNAME.
 * sec_login_get_current_context hands out a context of the caller's own (release it);
 * without any default it answers sec_login_s_no_current_context.
 * sec_login_set_context and sec_login_import_set_ctx_np also set KRB5CCNAME to the
 * context's credential file, for the programs the process starts; as they change the
 * environment, they belong where no other thread reads it. */
void sec_login_set_context(sec_login_handle_t login_context, error_status_t *status);
/* Makes the context current for the runtime only; KRB5CCNAME is left alone. */
void sec_login_pvt_set_context(sec_login_handle_t login_context, error_status_t *status);
void sec_login_get_current_context(sec_login_handle_t *login_context, error_status_t *status);
void sec_login_import_set_thrdctx_np(unsigned32 buf_len, idl_byte buf[], error_status_t *status);
void sec_login_import_set_ctx_np(unsigned32 buf_len, idl_byte buf[], error_status_t *status);
/* Forgets the calling thread's default (sec_login_s_no_current_context when none). */
void sec_login_rm_default_thrdctx_np(error_status_t *status);
/* Forgets the process's default, the inherited one included, and clears KRB5CCNAME;
 * the credential files stay. */
void sec_login_rm_default_ctx_np(error_status_t *status);
/* Clears the selections made in this process (the process's and the calling thread's),
 * so the current context is again the one the process inherited. */
void sec_login_unset_context(error_status_t *status);

/* Privilege attributes and expiry dates of a validated context; an uncertified one
 * is described too, with sec_login_s_not_certified. Free with sec_login_free_net_info. */
void sec_login_inquire_net_info(sec_login_handle_t login_context, sec_login_net_info_t *net_info,
                                error_status_t *status);
void sec_login_free_net_info(sec_login_net_info_t *net_info);

/* The account's UNIX entry, held by the context until it is released or purged;
 * sec_login_s_not_certified or sec_login_s_unix_id_out_of_range come with the entry
 * filled. */
void sec_login_get_pwent(sec_login_handle_t login_context, sec_login_passwd_t *pwent, error_status_t *status);

/* The number that names the context's credential files. */
unsigned32 sec_login_inq_pag(sec_login_handle_t login_context, error_status_t *status);

/* When the identity runs out (seconds since the epoch, suite time). */
void sec_login_get_expiration(sec_login_handle_t login_context, signed32 *identity_expiration, error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
