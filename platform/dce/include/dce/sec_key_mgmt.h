/* Key tables and server keys of the stand-in cell.
 *
 * A key table is a file of entries (principal, key version, key type, key); the
 * argument that names it (get_key_fn_arg) is a path, "FILE:<path>", or NULL for the
 * host's default table <DCELOCAL>/krb5/v5srvtab. Tables are written whole and
 * atomically, mode 0600, and never opened through a symbolic link. The registry keeps
 * each principal's current key version and a salted hash of its key.
 *
 * Keys are handed out as sec_passwd_rec_t (sec_passwd_des, the version in
 * version_number) and given back with sec_key_mgmt_free_key, which wipes them.
 * Only DCE secret-key authentication (rpc_c_authn_dce_secret) and DES keys exist. */
#ifndef DCE_SEC_KEY_MGMT_H
#define DCE_SEC_KEY_MGMT_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/sec_login.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned32 sec_key_mgmt_authn_service;
typedef signed32 sec_timeval_period_t;

/* The principal's key of version key_vno (0: the newest) from the table. */
void sec_key_mgmt_get_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                          unsigned32 key_vno, void **keydata, error_status_t *status);
void sec_key_mgmt_free_key(void *keydata, error_status_t *status);

/* The principal's current key version in the registry (0 when it has no key) and the
 * one a new key takes (1 after 255). keytype points at a sec_passwd_type_t (NULL: DES). */
void sec_key_mgmt_get_next_kvno(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg,
                                idl_char *principal_name, void *keytype, unsigned32 *key_vno, unsigned32 *next_key_vno,
                                error_status_t *status);

/* A new DES key from the system's random source, of version key_vno. */
void sec_key_mgmt_gen_rand_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                               void *keytype, unsigned32 key_vno, void **keydata, error_status_t *status);

/* keydata: a sec_passwd_rec_t holding a DES key, or a plain password from which the
 * key is derived. change_key makes it the principal's current key in the registry and
 * adds it to the table (key_vno 0: the next version; the previous version stays in the
 * table, older ones go); *garbage_collect_time is 0: old keys are dropped at once.
 * set_key writes it into the table alone, replacing an entry of the same version. */
void sec_key_mgmt_change_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                             unsigned32 key_vno, void *keydata, sec_timeval_period_t *garbage_collect_time,
                             error_status_t *status);
void sec_key_mgmt_set_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                          unsigned32 key_vno, void *keydata, error_status_t *status);

/* Keeps the principal's key fresh for as long as the process runs: whenever the key
 * reaches the last tenth of its lifetime a random key replaces it (registry and
 * table); in between it sleeps. Returns only on a failure, with its status. */
void sec_key_mgmt_manage_key(sec_key_mgmt_authn_service authn_service, void *get_key_fn_arg, idl_char *principal_name,
                             error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
