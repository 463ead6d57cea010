/* libcertlogin: the cryptographic message operations of public-key login, for the
 * security runtime, over the PKI toolkit.
 *
 * The runtime binds the library with pkinit_cms_initialize and calls through the vector
 * it fills. Every operation returns 0 or one of the pkc status codes below (toolkit
 * results are translated, and each translation is written as notice 0x15f5202d of
 * component "pkc"); none raises or exits. Inputs are counted buffers with a non-zero
 * length; outputs are allocated with malloc with their exact length and freed by the
 * caller. "login" is the toolkit login of an open session (the session's second word).
 *
 * .pkc_data (<DCELOCAL>/var/security/pkc_data/.pkc_data) holds three lines: the site's
 * settings file, the server's profile, the profile's password. It must be a regular
 * file owned by root and readable by nobody else (0600 or 0400); any other file is
 * refused as if it could not be opened. */
#ifndef PKC_PKINIT_CMS_H
#define PKC_PKINIT_CMS_H

#include <dce/nbase.h>
#include <pki/et_toolkit.h>

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* status codes */
#define pkc_s_directory_unavailable 0x15f52001u
#define pkc_s_bad_password 0x15f52004u
#define pkc_s_crl_unavailable 0x15f52008u
#define pkc_s_name_not_found 0x15f5200au
#define pkc_s_invalid_pkcs7 0x15f5200fu
#define pkc_s_not_recipient 0x15f52011u
#define pkc_s_asn1_decode 0x15f52012u
#define pkc_s_signature_failed 0x15f52016u
#define pkc_s_unknown 0x15f52019u
#define pkc_s_no_memory 0x15f5201au
#define pkc_s_open_args 0x15f5201fu
#define pkc_s_pkc_data_read 0x15f52020u
#define pkc_s_pkc_data_missing 0x15f52021u
#define pkc_s_pkc_data_open 0x15f52022u
#define pkc_s_no_windir 0x15f52023u
#define pkc_s_ini_open 0x15f52024u
#define pkc_s_bad_param 0x15f52028u
#define pkc_s_toolkit_notice 0x15f5202du
#define pkc_s_no_home 0x15f5202eu
#define pkc_s_rc_open 0x15f5202fu

/* A counted buffer: a 32-bit length and that many bytes. */
typedef struct {
    unsigned32 length;
    idl_byte *data;
} pkinit_cms_buffer_t;

/* An open session: the profile's path and the toolkit login. */
typedef struct {
    char *profile_path;
    ETLoginContext login;
} pkinit_cms_session_t;

/* The signer of a message: its name, a zero word, and a thread login the caller ends
 * with pkinit_cms_logout_ent_thread_ctx; the record itself is freed with free. */
#define PKINIT_CMS_SIGNER_NAME_MAX 512
typedef struct {
    char name[PKINIT_CMS_SIGNER_NAME_MAX + 1];
    unsigned32 reserved;
    ETLoginContext thread_login;
} pkinit_cms_signer_t;

/* The requester of a reply: its name (as the signer record holds it) is the first word. */
typedef struct {
    char *name;
} pkinit_cms_requester_t;

/* The vector pkinit_cms_initialize fills, word by word: the three shared objects (the
 * caller's to use), then the operations in the order they are declared below. */
#define PKINIT_CMS_EPV_WORDS 13
typedef void *pkinit_cms_epv_t[PKINIT_CMS_EPV_WORDS];

extern int pkinit_cms_mutex_inited;
extern pthread_mutex_t pkinit_cms_mutex;
extern pthread_once_t pkinit_cms_mutex_once;

void pkinit_cms_initialize(pkinit_cms_epv_t vector);

error_status_t pkinit_cms_open(const char *profile_path, const char *password, const char *ini_path,
                               const char *alternative_ini_path, pkinit_cms_session_t **session);
error_status_t pkinit_cms_close(pkinit_cms_session_t *session);
error_status_t pkinit_cms_sign_as_req(ETLoginContext login, const pkinit_cms_buffer_t *data,
                                      pkinit_cms_buffer_t *signed_out);
error_status_t pkinit_cms_verify_as_req(ETLoginContext login, const pkinit_cms_buffer_t *signed_in,
                                        pkinit_cms_buffer_t *data_out, unsigned32 *word_out);
error_status_t pkinit_cms_sign_enc_as_rep(ETLoginContext login, const pkinit_cms_requester_t *requester,
                                          const pkinit_cms_buffer_t *data, pkinit_cms_buffer_t *protected_out);
error_status_t pkinit_cms_ver_dec_as_rep(ETLoginContext login, const pkinit_cms_buffer_t *protected_in,
                                         pkinit_cms_buffer_t *data_out);
/* The certificate of the message's signer, and a signer record. */
error_status_t pkinit_cms_extract_cert(ETLoginContext login, const pkinit_cms_buffer_t *signed_in,
                                       pkinit_cms_buffer_t *cert_out, pkinit_cms_signer_t **signer);
error_status_t pkinit_cms_get_secd_data(char **ini_path, char **profile_path, char **password);
/* The user's settings file and profile, from $HOME/.entrustrc (HOME read at each call). */
error_status_t pkinit_cms_get_user_data(const char *user, char **ini_path, char **profile_path);
error_status_t pkinit_cms_logout_ent_thread_ctx(ETLoginContext thread_login);

/* The user's home directory for pkinit_cms_get_user_data: a copy of HOME (the caller
 * frees it), read at each call; pkc_s_no_home when HOME is not set. */
error_status_t _pkinit_cms_home_path_init(char **home);
/* The directory named by the environment variable "windir", taken once per process: a
 * copy the caller frees, or pkc_s_no_windir when it was not set then. No operation of
 * the library uses it. */
error_status_t _pkinit_cms_ini_path_init(char **windir);

/* Writes notice 0x15f5202d for a toolkit result and returns its status (0 for 0). */
error_status_t pkinit_cms_ent_to_dce_status_svc(int result, const char *where, int line);

/* Inspection of a certificate and of a name of a name list; nothing is printed. */
error_status_t PrintCertificate(ETCertificate cert);
error_status_t PrintEntrustNameInformation(ETLoginContext login, int list, int index);

#ifdef __cplusplus
}
#endif

#endif
