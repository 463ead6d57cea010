/* The PKI toolkit: profile logins, CMS protect and unprotect, certificates, name lists
 * and a directory of entries, over OpenSSL.
 *
 * Every call returns an ETResult: 0 for success, a negative code for a failure, a
 * positive code for a warning (ETQueryEntLogWarning). What a caller acts on:
 *   -1086 wrong profile password        -1088 settings file unreadable or without ClientType
 *   -1078 profile holds no key pair     -1081 a name has no certificate that validates
 *   -1094 not a recipient               -4064 signature or signer certificate refused
 *   -1075 no current revocation list    -3967 not a signed or enveloped CMS message
 *   -996  DER decoding error            -3979 no directory
 *   -3994 a file name is NULL           -3989 a pointer argument is NULL
 *   -3997 a value out of range          -3975 the name has no encryption certificate
 *   -3957 a serial number too long for a long  -1400 no memory
 *
 * A profile is a PKCS#12 file; its settings file (the "ini" file) holds key=value lines:
 *   ClientType=<n>   3: the directory is available
 *   CAFile=<path>    trusted CA certificates (PEM); the profile's own CA certificates are
 *                    trusted too
 *   CRLFile=<path>   revocation lists (PEM); when given, every signer's chain is checked
 *                    against them
 *   Directory=<path> the directory file
 * The directory file holds entries separated by blank lines; each line is "attr: value",
 * the first line of an entry "dn: <distinguished name>" (written as ETGetCertSubject
 * writes names). A "userCertificate" value is the path of a PEM certificate.
 *
 * A login context may be used by several threads at once; every call on it is
 * serialised, and what calls change is kept per calling thread: the certificate list
 * (the certificates the last message the thread unprotected carried), the current
 * certificate (the one last loaded) and the name lists. A thread login
 * (ETThreadLogin) shares the profile and has lists of its own. */
#ifndef PKI_ET_TOOLKIT_H
#define PKI_ET_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t ETResult;

#define ET_OK 0
#define ET_E_CRL_UNAVAILABLE (-1075)
#define ET_E_NO_KEYS (-1078)
#define ET_E_NAME_NOT_FOUND (-1081)
#define ET_E_BAD_PASSWORD (-1086)
#define ET_E_NO_CLIENT_TYPE (-1088)
#define ET_E_NOT_RECIPIENT (-1094)
#define ET_E_NO_MEMORY (-1400)
#define ET_E_ASN1_DECODE (-996)
#define ET_E_NO_DIRECTORY (-3979)
#define ET_E_NULL_FILE_NAME (-3994)
#define ET_E_NULL_POINTER (-3989)
#define ET_E_BAD_VALUE (-3997)
#define ET_E_NO_OPERATION (-3996)
#define ET_E_NO_ENCRYPTION_CERT (-3975)
#define ET_E_BAD_PKCS7 (-3967)
#define ET_E_SERIAL_TOO_LONG (-3957)
#define ET_E_INDEX (-3956)
#define ET_E_TRUNCATED (-3984)
#define ET_E_SIGNATURE (-4064)

typedef struct et_login_s *ETLoginContext;
typedef struct et_thread_s *ETThreadLoginContext;
typedef struct et_cert_s *ETCertificate;
typedef struct et_op_s *ETOperation;

typedef struct {
    uint32_t length;
    const uint8_t *data;
} ETBuffer;

/* ---- logins ---- */
ETResult ETLogin(ETLoginContext *login, const char *profile, const char *password, const char *ini);
/* Ends a login (also a thread login) and frees it; NULL is accepted. */
ETResult ETLogout(ETLoginContext login);
ETResult ETDisableTimeout(ETLoginContext login, int disable);
/* The ClientType of a settings file. */
ETResult ETQueryClientType(const char *ini, int *client_type);
/* Non-zero when result is only a warning. */
int ETQueryEntLogWarning(ETResult result);
/* A text for result (static storage). */
const char *ETEntLogToString(ETResult result);
/* The login's thread context: valid while the login lives. */
ETResult ETGetThreadLoginContext(ETLoginContext login, ETThreadLoginContext *thread);
ETResult ETThreadLogin(ETThreadLoginContext thread, ETLoginContext *login);

/* ---- protect and unprotect ---- */
#define ET_PROTECT_SIGN 0
#define ET_PROTECT_SIGN_ENCRYPT 2
/* default flags: carry the signer's certificates, carry the content, binary content */
#define ET_PROTECT_DEFAULT_FLAGS 0x0007
typedef struct {
    int mode;                 /* ET_PROTECT_SIGN or ET_PROTECT_SIGN_ENCRYPT */
    const char *content_type; /* carried as plain data whatever it names */
    unsigned flags;
    int recipient_list; /* name list whose encryption certificates receive mode 2 */
} ETProtectParams;

ETResult ETStartProtect(ETLoginContext login, const ETProtectParams *params, ETOperation *op);
ETResult ETProtect(ETOperation op, const uint8_t *data, size_t length);
/* Ends op (freed in every case); *out (free with ETFreeBuffer) holds the DER message. */
ETResult ETEndProtect(ETOperation op, uint8_t **out, size_t *out_length);

typedef struct {
    char signer[513]; /* the first signer's name, as ETGetCertSubject writes it */
    int encrypted;
} ETUnprotectInfo;

/* Decrypts (when enveloped for this login) and verifies the message. The login's
 * certificate list becomes the certificates the message carried. */
ETResult ETStartUnprotect(ETLoginContext login, const uint8_t *data, size_t length, ETOperation *op);
ETResult ETEndUnprotect(ETOperation op, uint8_t **content, size_t *content_length, ETUnprotectInfo *info);
void ETFreeBuffer(uint8_t *buffer);

/* ---- certificates ---- */
ETResult ETGetNumberOfCertificates(ETLoginContext login, int *count);
/* Makes certificate index of the list the current certificate. */
ETResult ETLoadCertificateFromList(ETLoginContext login, int index);
/* Decodes a DER certificate into the current certificate. */
ETResult ETLoadCertificate(ETLoginContext login, const ETBuffer *der, int flags);
/* A reference to the current certificate (free with ETFreeCertificate). */
ETResult ETGetCertificate(ETLoginContext login, ETCertificate *cert);
ETResult ETResetCertificate(ETLoginContext login);
/* Whether the current certificate allows purpose: 1 signing, 2 encryption. */
#define ET_USAGE_SIGNING 1
#define ET_USAGE_ENCRYPTION 2
ETResult ETGetCertKeyUsage(ETLoginContext login, int purpose, int *allowed);
void ETFreeCertificate(ETCertificate cert);

/* Certificate fields; texts are NUL-terminated, ET_E_TRUNCATED when they do not fit. */
ETResult ETGetCertEncoding(ETCertificate cert, const uint8_t **der, size_t *length);
ETResult ETGetCertSubject(ETCertificate cert, char *buf, size_t size);
ETResult ETGetCertSubjectCommonName(ETCertificate cert, char *buf, size_t size);
ETResult ETGetCertIssuer(ETCertificate cert, char *buf, size_t size);
ETResult ETGetCertValidity(ETCertificate cert, time_t *not_before, time_t *not_after);
/* SHA-256 of the encoding, in hex */
ETResult ETGetCertFingerprint(ETCertificate cert, char *buf, size_t size);
ETResult ETGetCertNumberOfPolicyOIDs(ETCertificate cert, int *count);
ETResult ETGetCertVersion(ETCertificate cert, int *version);
ETResult ETGetCertSerialNumber(ETCertificate cert, long *serial);
ETResult ETGetCertLongSerialNumber(ETCertificate cert, char *hex, size_t size);

/* ---- name lists (0, 1 and 2 of a login) ---- */
#define ET_NAME_LISTS 3
ETResult ETResetNameList(ETLoginContext login, int list);
ETResult ETAddName(ETLoginContext login, int list, const char *name, int *index);
ETResult ETGetNumberOfNames(ETLoginContext login, int list, int *count);
ETResult ETSetEncryptionCertificate(ETLoginContext login, int list, int index, ETCertificate cert);
/* ET_E_NO_ENCRYPTION_CERT when the name has none */
ETResult ETGetEncryptionCertificate(ETLoginContext login, int list, int index, ETCertificate *cert);
/* Gives each name of list its encryption certificate (set, or the directory's
 * userCertificate) and validates it against the CA store; names that fail move to
 * list 2 with their reason, and the result is ET_E_NAME_NOT_FOUND. */
ETResult ETValidateRecipients(ETLoginContext login, int list);
/* the reason a name of list 2 failed: an ETResult */
ETResult ETGetValidateFailReason(ETLoginContext login, int list, int index, int *reason);
ETResult ETGetUniqueName(ETLoginContext login, int list, int index, char *buf, size_t size);
ETResult ETGetNumberOfAttributes(ETLoginContext login, int list, int index, int *count);
ETResult ETGetAttribute(ETLoginContext login, int list, int index, int attribute, char *buf, size_t size);
ETResult ETGetNumberOfAttributeValues(ETLoginContext login, int list, int index, int attribute, int *count);
ETResult ETGetAttributeValue(ETLoginContext login, int list, int index, int attribute, int value, char *buf,
                             size_t size);

/* ---- the directory ---- */
/* Puts the entry named base into list 0 with the attributes named in attributes
 * (NULL-terminated; NULL: all of them). The filter must be "objectclass=*".
 * ET_E_NAME_NOT_FOUND when no entry has that name. */
ETResult ETDirectorySearch(ETLoginContext login, const char *filter, const char *base, const char *const *attributes,
                           int scope, int flags);
ETResult ETDisconnectDirectory(ETLoginContext login);

#ifdef __cplusplus
}
#endif

#endif
