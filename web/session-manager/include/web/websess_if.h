/* The session manager interface: websessd serves it, the plug-ins and websess-call call
 * it through the client stubs (libwebsessclnt).
 *
 * Interface 007645e4-32ee-11e4-a77b-10005aa8aee6 version 1.0, over ncadg_ip_udp; clients
 * bind from the string binding websessd writes into its string binding file.
 *
 * Wire form of the operations (the runtime's little-endian codec, <dce/rpc_stub.h>):
 *   counted string  = u32 length, then that many octets (the text and its NUL)
 *   optional string = u8 0 (null) | u8 1, counted string
 *   op 0 create_session   request: user, password (counted strings)
 *                         reply:   export, credential file (optional strings),
 *                                  i32 credential number, i32 failure id, u32 status
 *   op 1 destroy_session  request: user, password; reply: u32 status
 * A counted string on the wire is at most WEBSESS_WIRE_STRING_MAX octets; longer ones,
 * trailing octets or a bad presence flag make the call fail with rpc_s_bad_pkt. */
#ifndef WEB_WEBSESS_IF_H
#define WEB_WEBSESS_IF_H

#include <dce/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A conformant structure: the length, then that many bytes. For text the length counts
 * the NUL; for an exported login context it is the byte count. */
typedef struct {
    idl_long_int length;
    idl_byte string[1];
} counted_string;

/* Largest counted string the stubs carry: the exported context is 1030 bytes, names and
 * passwords that websessd takes at most 512. */
#define WEBSESS_WIRE_STRING_MAX 4096

/* Bytes to allocate for a counted string of `length` bytes. */
#define COUNTED_STRING_SIZE(length) (sizeof(counted_string) + (length))

/* Failing function identifiers (failureId). */
enum {
    WEBSESS_FAIL_NONE = 0,
    WEBSESS_FAIL_CREATE_SESSION = 1,
    WEBSESS_FAIL_EXPORT_CONTEXT = 2,
    WEBSESS_FAIL_INQUIRE_NET_INFO = 3,
    WEBSESS_FAIL_SETUP_IDENTITY = 4,
    WEBSESS_FAIL_VALIDATE_IDENTITY = 5,
    WEBSESS_FAIL_CERTIFY_IDENTITY = 6,
    WEBSESS_FAIL_SET_CONTEXT = 7,
    WEBSESS_FAIL_GET_KEY = 8,
    WEBSESS_FAIL_GEN_EXPORT_CONTEXT = 9
};

/* Statuses of create_session besides the DCE status of a failing routine. */
#define WEBSESS_STATUS_PASSWORD_MUST_CHANGE 1u
#define WEBSESS_STATUS_REFUSED 0x17122080u
#define WEBSESS_DESTROY_NOT_FOUND 0xffffffffu

/* Size of the exported context websessd hands out. */
#define WEBSESS_EXPORT_SIZE 1030

extern rpc_if_handle_t websessd_v1_0_s_ifspec;
extern rpc_if_handle_t websessd_v1_0_c_ifspec;

/* The operations. Outputs (export, credential file) are allocated with rpc_ss_allocate
 * in websessd and with malloc in the client stub (free them with rpc_ss_client_free);
 * they are null on failure. A call that does not reach websessd returns the runtime's
 * status (rpc_s_comm_failure, ...) with the failure id untouched. */
error_status_t create_session(handle_t binding, counted_string *user, counted_string *password,
                              counted_string **export_context, counted_string **credential_file,
                              idl_long_int *credential_number, idl_long_int *failure_id);
error_status_t destroy_session(handle_t binding, counted_string *user, counted_string *password);

/* The manager entry vector the server stubs call. */
typedef struct {
    error_status_t (*create_session)(handle_t, counted_string *, counted_string *, counted_string **, counted_string **,
                                     idl_long_int *, idl_long_int *);
    error_status_t (*destroy_session)(handle_t, counted_string *, counted_string *);
} websessd_v1_0_epv_t;

#ifdef __cplusplus
}
#endif

#endif
