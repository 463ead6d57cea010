/* The host daemon's services as callers reach them: a dced binding names one service of
 * one host's dced (server configurations, host data, login validation); the calls go to
 * that dced over RPC, so a dced that does not run is a communications failure
 * (rpc_s_comm_failure) of the call, not of the binding.
 *
 * Statuses: error_status_ok, dced_s_* and sec_acl_not_authorized of <dce/dce_status.h>,
 * or the RPC runtime's. Every call consults the cell's fault table under its own name. */
#ifndef DCE_DCED_H
#define DCE_DCED_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/rpc.h>
#include <dce/uuid.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dced_binding_s *dced_binding_handle_t;
typedef unsigned_char_t *dced_string_t;

typedef enum {
    dced_e_service_type_hostdata = 1,
    dced_e_service_type_srvrconf = 2,
    dced_e_service_type_secval = 6
} dced_service_type_t;

#define dced_c_binding_syntax_default 0

typedef struct {
    unsigned32 count;
    dced_string_t *list;
} dced_string_list_t;

/* One object of a service, as dced_list_get names it. */
typedef struct {
    uuid_t id;
    dced_string_t name;
    dced_string_t description;
} dced_entry_t;

typedef struct {
    unsigned32 count;
    dced_entry_t *list;
} dced_entry_list_t;

typedef struct {
    dced_string_t program;        /* the server's program path */
    dced_string_list_t arguments; /* its start-up arguments, in order */
    unsigned32 posix_uid;
    unsigned32 posix_gid;
} server_fixedattr_t;

/* A server configuration object (the "srvrconf" service). */
typedef struct {
    uuid_t id;
    dced_string_t name;
    dced_string_t entryname; /* its name-service entry; "" when it has none */
    server_fixedattr_t fixed;
} server_t;

/* A host data entry read as text lines. (An entry may also hold binary data, which
 * the suite never reads.) */
extern uuid_t dced_g_uuid_fileattr;

/* name: "<service>" for this host's dced, "<service>@hosts/<host>", or
 * "/.:/hosts/<host>/config/<service>" (also with "/.../<cell>" for "/.:"); services
 * "hostdata", "srvrconf", "secval". A service name outside these is
 * dced_s_unknown_service. Another host is reached at its dced by its name, which the
 * host's resolver turns into an address; a host whose name does not resolve is
 * rpc_s_entry_not_found. No call is made. */
void dced_binding_create(dced_string_t name, unsigned32 binding_opts, dced_binding_handle_t *h, error_status_t *status);
/* Takes over rpc_binding (a binding to a host's dced; freed with the dced binding). */
void dced_binding_from_rpc_binding(dced_service_type_t service, rpc_binding_handle_t rpc_binding,
                                   dced_binding_handle_t *h, error_status_t *status);
void dced_binding_free(dced_binding_handle_t h, error_status_t *status);
/* Calls through h then act for the login context authn_identity (a sec_login_handle_t;
 * NULL: the process's default context). The context stays the caller's. */
void dced_binding_set_auth_info(dced_binding_handle_t h, unsigned32 protect_level, unsigned32 authn_svc,
                                rpc_auth_identity_handle_t authn_identity, unsigned32 authz_svc,
                                error_status_t *status);

/* The objects of a srvrconf or hostdata binding; released with dced_list_release. */
void dced_list_get(dced_binding_handle_t h, dced_entry_list_t *list, error_status_t *status);
void dced_list_release(dced_binding_handle_t h, dced_entry_list_t *list, error_status_t *status);
/* The UUID of the object called name (dced_s_not_found when there is none). */
void dced_inq_id(dced_binding_handle_t h, dced_string_t name, uuid_t *id, error_status_t *status);
/* A srvrconf binding: *data becomes a server_t (released with dced_objects_release). */
void dced_object_read(dced_binding_handle_t h, uuid_t *id, void **data, error_status_t *status);
/* Releases count objects at data read through h (server_t or dced_string_list_t). */
void dced_objects_release(dced_binding_handle_t h, unsigned32 count, void *data, error_status_t *status);

/* Reads a host data entry as attr (dced_g_uuid_fileattr: *data becomes its lines) for
 * the binding's login context. The entry's access list decides: sec_acl_not_authorized
 * when it does not admit the caller; dced_s_attr_type_mismatch when the caller may
 * read it but it holds other data than attr asks for; dced_s_not_found without such an entry. */
void dced_hostdata_read(dced_binding_handle_t h, uuid_t *entry, uuid_t *attr, dced_string_list_t **data,
                        error_status_t *status);

/* Whether the host's login validation service runs (a "secval" binding). */
void dced_secval_status(dced_binding_handle_t h, boolean32 *secval_active, error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
