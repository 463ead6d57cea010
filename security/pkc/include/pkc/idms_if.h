/* The identity mapping interface: certmapd serves it, the security service (and the
 * idms-call tool) call it through the client stub.
 *
 * Interface 272490ac-175f-11d2-9502-0004ac622bd7 version 1.0, one operation.
 * Wire form (the runtime's little-endian codec, <dce/rpc_stub.h>):
 *   op 0 rsec_idms_x509_to_user  request: u32 length, then that many octets of the DER
 *                                         certificate (at most IDMS_CERT_MAX)
 *                                reply:   u32 length, the principal's name (at most
 *                                         IDMS_PRINCIPAL_MAX octets, no NUL), u32 status
 * Trailing octets or lengths beyond the limits make the call fail with rpc_s_bad_pkt. */
#ifndef PKC_IDMS_IF_H
#define PKC_IDMS_IF_H

#include <dce/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The certificate: a conformant structure of its length and bytes. */
typedef struct {
    idl_ulong_int length;
    idl_byte data[1];
} idms_cert_t;

#define IDMS_CERT_MAX 32768
#define IDMS_PRINCIPAL_MAX 1024
#define IDMS_CERT_SIZE(length) (sizeof(idms_cert_t) + (length))

extern rpc_if_handle_t idms_v1_0_s_ifspec;
extern rpc_if_handle_t idms_v1_0_c_ifspec;

/* Maps the certificate to a principal's name (principal: IDMS_PRINCIPAL_MAX + 1 bytes,
 * empty unless the mapping found one). *status: 0 or certmapd's status; a call that
 * does not reach certmapd sets the runtime's status. */
void rsec_idms_x509_to_user(handle_t binding, idms_cert_t *certificate, idl_char *principal, error_status_t *status);

typedef struct {
    void (*rsec_idms_x509_to_user)(handle_t, idms_cert_t *, idl_char *, error_status_t *);
} idms_v1_0_epv_t;

#ifdef __cplusplus
}
#endif

#endif
