/* The RPC runtime: bindings, protocol sequences, servers, management calls, the
 * endpoint map and towers. Calls report through *status (rpc_s_ok or an rpc_s_* /
 * ept_s_* code of <dce/dce_status.h>).
 *
 * Protocol sequences: "ncadg_ip_udp" and "ncacn_ip_tcp", on IPv4. Servers listen on
 * 127.0.0.1. String bindings: [object-uuid@]protseq:[address][[endpoint][,option...]]
 * Texts handed out (string bindings and their parts) are freed with rpc_string_free. */
#ifndef DCE_RPC_H
#define DCE_RPC_H

#include <stdio.h>

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/uuid.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rpc_binding_rep_s *rpc_binding_handle_t;
typedef rpc_binding_handle_t handle_t;

typedef struct {
    unsigned32 count;
    rpc_binding_handle_t binding_h[1];
} rpc_binding_vector_t, *rpc_binding_vector_p_t;

typedef struct {
    unsigned32 count;
    unsigned_char_p_t protseq[1];
} rpc_protseq_vector_t, *rpc_protseq_vector_p_t;

typedef struct {
    unsigned32 len;
    unsigned_char_p_t netaddr[1];
} rpc_netaddr_vector_t, *rpc_netaddr_vector_p_t;

typedef struct {
    uuid_t uuid;
    unsigned16 vers_major;
    unsigned16 vers_minor;
} rpc_if_id_t, *rpc_if_id_p_t;

typedef struct {
    unsigned32 count;
    rpc_if_id_p_t if_id[1];
} rpc_if_id_vector_t, *rpc_if_id_vector_p_t;

typedef struct {
    unsigned32 count;
    unsigned32 stats[1];
} rpc_stats_vector_t, *rpc_stats_vector_p_t;

#define rpc_c_stats_calls_in 0
#define rpc_c_stats_calls_out 1
#define rpc_c_stats_pkts_in 2
#define rpc_c_stats_pkts_out 3
#define rpc_c_stats_array_max_size 4

/* Communications time-outs (rpc_mgmt_set_com_timeout): 0 shortest .. 10 infinite. */
#define rpc_c_binding_min_timeout 0
#define rpc_c_binding_default_timeout 5
#define rpc_c_binding_max_timeout 9
#define rpc_c_binding_infinite_timeout 10

#define rpc_c_protseq_max_reqs_default 0
#define rpc_c_listen_max_calls_default 10

/* Authentication. A binding with an authentication service other than none proves
 * its login context (sec_login_handle_t; NULL: the caller's current context at each
 * call) to the server on every call; the server refuses a context whose credentials
 * are gone or forged. Packets are neither signed nor sealed whatever the level. */
#define rpc_c_authn_none 0
#define rpc_c_authn_dce_secret 1
#define rpc_c_authn_default 0xffffffffu
#define rpc_c_protect_level_default 0
#define rpc_c_protect_level_none 1
#define rpc_c_protect_level_connect 2
#define rpc_c_protect_level_call 3
#define rpc_c_protect_level_pkt 4
#define rpc_c_protect_level_pkt_integ 5
#define rpc_c_protect_level_pkt_privacy 6
#define rpc_c_authz_none 0
#define rpc_c_authz_name 1
#define rpc_c_authz_dce 2
typedef void *rpc_auth_identity_handle_t;
/* What rpc_binding_inq_auth_client hands out about the caller: with rpc_c_authz_name
 * its global principal name (unsigned_char_p_t), with rpc_c_authz_dce its privilege
 * attributes (sec_id_pac_t *), with rpc_c_authz_none NULL. Owned by the runtime; valid
 * while the call runs. */
typedef void *rpc_authz_handle_t;
typedef void (*rpc_auth_key_retrieval_fn_t)(void *arg, unsigned_char_p_t server_princ_name, unsigned32 key_type,
                                            unsigned32 key_ver, void **key, unsigned32 *status);

/* ---- interfaces as stubs describe them ---- */
struct rpc_ss_call_s;
typedef void *rpc_mgr_epv_t;
/* A server stub: unmarshals the request from call, calls the manager through epv,
 * marshals the reply into call. Returns rpc_s_ok, or a status sent back to the caller as
 * a fault (rpc_s_bad_pkt for a request that does not decode). See <dce/rpc_stub.h>. */
typedef unsigned32 (*rpc_ss_server_op_t)(handle_t caller, struct rpc_ss_call_s *call, rpc_mgr_epv_t epv);

typedef struct rpc_if_rep_s {
    unsigned16 ifspec_vers; /* layout version of this record: 1 */
    unsigned16 opcount;     /* operations 0 .. opcount-1 */
    unsigned32 vers;        /* major version in the low 16 bits, minor in the high 16 */
    uuid_t id;
    const char *name;                     /* for traces and error texts */
    const rpc_ss_server_op_t *server_ops; /* server side: one stub per operation; NULL on clients */
    rpc_mgr_epv_t manager_epv;            /* default manager entry vector; NULL on clients */
} rpc_if_rep_t, *rpc_if_handle_t;

/* ---- strings and string bindings ---- */
void rpc_string_free(unsigned_char_p_t *string, unsigned32 *status);
void rpc_string_binding_compose(unsigned_char_p_t object_uuid, unsigned_char_p_t protseq,
                                unsigned_char_p_t network_addr, unsigned_char_p_t endpoint, unsigned_char_p_t options,
                                unsigned_char_p_t *string_binding, unsigned32 *status);
/* Any output pointer may be NULL; absent parts come back as empty strings. */
void rpc_string_binding_parse(unsigned_char_p_t string_binding, unsigned_char_p_t *object_uuid,
                              unsigned_char_p_t *protseq, unsigned_char_p_t *network_addr, unsigned_char_p_t *endpoint,
                              unsigned_char_p_t *network_options, unsigned32 *status);

/* ---- bindings ---- */
void rpc_binding_from_string_binding(unsigned_char_p_t string_binding, rpc_binding_handle_t *binding,
                                     unsigned32 *status);
void rpc_binding_to_string_binding(rpc_binding_handle_t binding, unsigned_char_p_t *string_binding, unsigned32 *status);
void rpc_binding_copy(rpc_binding_handle_t source, rpc_binding_handle_t *destination, unsigned32 *status);
void rpc_binding_free(rpc_binding_handle_t *binding, unsigned32 *status);
void rpc_binding_set_object(rpc_binding_handle_t binding, uuid_p_t object_uuid, unsigned32 *status);
void rpc_binding_inq_object(rpc_binding_handle_t binding, uuid_t *object_uuid, unsigned32 *status);
void rpc_binding_reset(rpc_binding_handle_t binding, unsigned32 *status);
void rpc_binding_set_auth_info(rpc_binding_handle_t binding, unsigned_char_p_t server_princ_name,
                               unsigned32 protect_level, unsigned32 authn_svc, rpc_auth_identity_handle_t auth_identity,
                               unsigned32 authz_svc, unsigned32 *status);
/* Inside a server call: who called. Any output pointer may be NULL; server_princ_name
 * is freed with rpc_string_free. The level and services are what the caller asked for,
 * the defaults resolved (pkt_integ, dce_secret). rpc_s_binding_has_no_auth for an
 * unauthenticated caller, rpc_s_wrong_kind_of_binding for a client binding. */
void rpc_binding_inq_auth_client(rpc_binding_handle_t binding, rpc_authz_handle_t *privs,
                                 unsigned_char_p_t *server_princ_name, unsigned32 *protect_level, unsigned32 *authn_svc,
                                 unsigned32 *authz_svc, unsigned32 *status);
/* Requests through this binding carry a secret (a password) that only a server running
 * as uid may receive: before each request is sent to an address of this host, every
 * socket that could take it must belong to uid, else nothing is sent and the call fails
 * with rpc_s_comm_failure. Authenticated calls are checked so without it (their server
 * must run as root or as the installation's owner); both apply when both are set. */
void rpc_binding_set_server_user_np(rpc_binding_handle_t binding, unsigned32 uid, unsigned32 *status);
void rpc_binding_vector_free(rpc_binding_vector_p_t *binding_vector, unsigned32 *status);

/* ---- protocol sequences and addresses ----
 * RPC_SUPPORTED_PROTSEQS (protocol sequences separated by ':') narrows what the runtime
 * offers; without it both are offered, "ncacn_ip_tcp" first. */
void rpc_network_inq_protseqs(rpc_protseq_vector_p_t *protseq_vector, unsigned32 *status);
void rpc_protseq_vector_free(rpc_protseq_vector_p_t *protseq_vector, unsigned32 *status);
boolean32 rpc_network_is_protseq_valid(unsigned_char_p_t protseq, unsigned32 *status);
/* The host's IPv4 addresses in dotted form (loopback last); family 2 is IPv4, the only one. */
void rpc_network_inq_local_netaddrs(unsigned32 family, rpc_netaddr_vector_p_t *netaddr_vector, unsigned32 *status);
void rpc_netaddr_vector_free(rpc_netaddr_vector_p_t *netaddr_vector, unsigned32 *status);

/* ---- server ---- */
void rpc_server_use_protseq(unsigned_char_p_t protseq, unsigned32 max_call_requests, unsigned32 *status);
void rpc_server_use_protseq_ep(unsigned_char_p_t protseq, unsigned32 max_call_requests, unsigned_char_p_t endpoint,
                               unsigned32 *status);
void rpc_server_use_all_protseqs(unsigned32 max_call_requests, unsigned32 *status);
void rpc_server_register_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid, rpc_mgr_epv_t mgr_epv, unsigned32 *status);
/* if_spec NULL: every interface. */
void rpc_server_unregister_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid, unsigned32 *status);
void rpc_server_inq_bindings(rpc_binding_vector_p_t *binding_vector, unsigned32 *status);
void rpc_server_register_auth_info(unsigned_char_p_t server_princ_name, unsigned32 authn_svc,
                                   rpc_auth_key_retrieval_fn_t get_key_func, void *arg, unsigned32 *status);
/* Serves calls until rpc_mgmt_stop_server_listening; at most max_calls_exec run at
 * once, further calls wait their turn. */
void rpc_server_listen(unsigned32 max_calls_exec, unsigned32 *status);

/* ---- management: binding NULL means this process ---- */
boolean32 rpc_mgmt_is_server_listening(rpc_binding_handle_t binding, unsigned32 *status);
void rpc_mgmt_inq_stats(rpc_binding_handle_t binding, rpc_stats_vector_p_t *statistics, unsigned32 *status);
void rpc_mgmt_stats_vector_free(rpc_stats_vector_p_t *statistics, unsigned32 *status);
void rpc_mgmt_inq_server_princ_name(rpc_binding_handle_t binding, unsigned32 authn_svc,
                                    unsigned_char_p_t *server_princ_name, unsigned32 *status);
void rpc_mgmt_set_com_timeout(rpc_binding_handle_t binding, unsigned32 timeout, unsigned32 *status);
/* Only this process's own listener can be stopped (binding NULL). */
void rpc_mgmt_stop_server_listening(rpc_binding_handle_t binding, unsigned32 *status);
void rpc_if_inq_id(rpc_if_handle_t if_spec, rpc_if_id_t *if_id, unsigned32 *status);
void rpc_if_id_vector_free(rpc_if_id_vector_p_t *if_id_vector, unsigned32 *status);

/* ---- stub support memory ----
 * Inside a server call rpc_ss_allocate's memory lives until the call's reply is sent;
 * elsewhere it is plain heap memory that the caller frees with rpc_ss_client_free. */
idl_void_p_t rpc_ss_allocate(idl_ulong_int size);
void rpc_ss_free(idl_void_p_t ptr);
void rpc_ss_client_free(idl_void_p_t ptr);

/* ---- the endpoint map (kept in the cell store) ---- */
typedef struct rpc_ep_inq_rep_s *rpc_ep_inq_handle_t;

#define rpc_c_ep_all_elts 0
#define rpc_c_ep_match_by_if 1
#define rpc_c_ep_match_by_obj 2
#define rpc_c_ep_match_by_both 3

#define rpc_c_vers_all 1
#define rpc_c_vers_compatible 2
#define rpc_c_vers_exact 3
#define rpc_c_vers_major_only 4
#define rpc_c_vers_upto 5

#define rpc_c_annotation_max 64

void rpc_ep_register(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec, uuid_vector_p_t object_uuid_vec,
                     unsigned_char_p_t annotation, unsigned32 *status);
void rpc_ep_register_no_replace(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec,
                                uuid_vector_p_t object_uuid_vec, unsigned_char_p_t annotation, unsigned32 *status);
void rpc_ep_unregister(rpc_if_handle_t if_spec, rpc_binding_vector_p_t binding_vec, uuid_vector_p_t object_uuid_vec,
                       unsigned32 *status);
/* Fills in the endpoint of a partially bound binding from the endpoint map (interface,
 * and the binding's object when it has one); ept_s_not_registered when none matches. */
void rpc_ep_resolve_binding(rpc_binding_handle_t binding, rpc_if_handle_t if_spec, unsigned32 *status);
void rpc_mgmt_ep_elt_inq_begin(rpc_binding_handle_t ep_binding, unsigned32 inquiry_type, rpc_if_id_p_t if_id,
                               unsigned32 vers_option, uuid_p_t object_uuid, rpc_ep_inq_handle_t *inquiry_context,
                               unsigned32 *status);
/* rpc_s_no_more_elements after the last element. binding and annotation may be NULL. */
void rpc_mgmt_ep_elt_inq_next(rpc_ep_inq_handle_t inquiry_context, rpc_if_id_t *if_id, rpc_binding_handle_t *binding,
                              uuid_t *object_uuid, unsigned_char_p_t *annotation, unsigned32 *status);
void rpc_mgmt_ep_elt_inq_done(rpc_ep_inq_handle_t *inquiry_context, unsigned32 *status);

/* ---- towers ----
 * One tower encoding (little-endian): floor count (u16), then per floor the left-hand
 * side length (u16) and octets, the right-hand side length (u16) and octets. Floors:
 * 1 interface (0x0d, UUID, major | minor), 2 transfer syntax (0x0d, UUID, major | minor),
 * 3 RPC protocol (0x0a datagram, 0x0b connection | minor), 4 port (0x08 UDP, 0x07 TCP |
 * port, big-endian), 5 host (0x09 | IPv4 address). */
typedef struct {
    unsigned32 tower_length;
    idl_byte tower_octet_string[1];
} twr_t, *twr_p_t;

typedef struct {
    unsigned32 count;
    twr_p_t tower[1];
} rpc_tower_vector_t, *rpc_tower_vector_p_t;

/* rpc_s_protseq_not_supported for a well-formed tower of another protocol family. */
void rpc_tower_to_binding(idl_byte *prot_tower, rpc_binding_handle_t *binding, unsigned32 *status);
void rpc_tower_vector_from_binding(rpc_if_handle_t if_spec, rpc_binding_handle_t binding,
                                   rpc_tower_vector_p_t *twr_vector, unsigned32 *status);
void rpc_tower_vector_free(rpc_tower_vector_p_t *twr_vector, unsigned32 *status);

/* A tower cut into its floors, for callers that read floors themselves. */
typedef struct {
    unsigned16 count;
    struct {
        unsigned16 lhs_len;
        idl_byte *lhs;
        unsigned16 rhs_len;
        idl_byte *rhs;
    } floor[8];
    idl_byte *octets;
} rpc_tower_ref_t, *rpc_tower_ref_p_t;

/* counted_tower: a 32-bit length (host order) followed by that many tower octets. */
void rpc__tower_to_tower_ref(idl_byte *counted_tower, rpc_tower_ref_p_t *tower_ref, unsigned32 *status);
void rpc__tower_flr_to_if_id(rpc_tower_ref_p_t tower_ref, rpc_if_id_t *if_id, unsigned32 *status);
void rpc__tower_ref_free(rpc_tower_ref_p_t *tower_ref, unsigned32 *status);
/* An object UUID as the name service stores it (16 octets, network order). */
void rpc__nsuuid_to_uuid(idl_byte *nsuuid, uuid_t *uuid, unsigned32 *status);
/* Printable text of any well-formed tower into buffer (256 bytes): non-zero on success. */
int get_cds_binding_string(idl_byte *tower_octets, unsigned32 length, char *buffer);

/* ---- binding files ----
 * One string binding per line, as the DTS daemon's binding file holds them. */
void dce_bindings_to_file(FILE *file, rpc_binding_vector_p_t binding_vector, unsigned32 *status);
void dce_bindings_from_file(FILE *file, rpc_binding_vector_p_t *binding_vector, unsigned32 *status);

#ifdef __cplusplus
}
#endif

/* The name service is declared with the runtime, where callers look for it. */
#include <dce/rpcns.h>

#endif
