/* The registry of the stand-in cell: sites, principals, groups and organisations
 * (PGO items), and their UNIX views. Backed by the cell store's registry tables. */
#ifndef DCE_SEC_RGY_H
#define DCE_SEC_RGY_H

#include <dce/nbase.h>
#include <dce/dce_status.h>
#include <dce/rpc.h>
#include <dce/sec_login.h>

#ifdef __cplusplus
extern "C" {
#endif

#define sec_rgy_status_ok error_status_ok

typedef unsigned char sec_rgy_name_t[1025]; /* a global or cell-relative name */
typedef unsigned char sec_rgy_pname_t[257]; /* a path or gecos text */
typedef unsigned char sec_rgy_unix_passwd_buf_t[16];

typedef struct sec_rgy_site *sec_rgy_handle_t;

/* Where an enumeration or look-up stands; reset before a new walk. A cursor that has
 * lost its place answers sec_rgy_object_not_found until it is reset. */
typedef struct {
    unsigned32 position; /* creation order of the last entry returned */
    boolean32 valid;
    boolean32 lost;
} sec_rgy_cursor_t;

typedef signed32 sec_timeval_period_t; /* seconds */
typedef struct {
    signed32 sec;
    signed32 usec;
} sec_timeval_t;

typedef enum { sec_rgy_domain_person = 0, sec_rgy_domain_group = 1, sec_rgy_domain_org = 2 } sec_rgy_domain_t;

typedef struct {
    uuid_t id; /* version-2 UUID, UNIX number in the first word */
    signed32 unix_num;
    signed32 quota;
    unsigned32 flags;
    sec_rgy_pname_t fullname;
} sec_rgy_pgo_item_t;

typedef struct {
    sec_rgy_name_t name;
    sec_rgy_unix_passwd_buf_t passwd; /* never the stored hash: always "*" */
    signed32 uid;
    signed32 gid;
    signed32 oid;
    sec_rgy_pname_t gecos;
    sec_rgy_pname_t dir;
    sec_rgy_pname_t shell;
} sec_rgy_unix_passwd_t;

typedef struct {
    sec_rgy_name_t name;
    signed32 gid;
    sec_rgy_pname_t members; /* member names joined by "," (as many as fit) */
} sec_rgy_unix_group_t;

typedef sec_rgy_name_t sec_rgy_member_t;

/* An account's name: principal, group and organisation; an empty part matches any. */
typedef struct {
    sec_rgy_name_t pname;
    sec_rgy_name_t gname;
    sec_rgy_name_t oname;
} sec_rgy_login_name_t;

typedef struct {
    uuid_t person;
    uuid_t group;
    uuid_t org;
} sec_rgy_sid_t;

typedef struct {
    signed32 person;
    signed32 group;
    signed32 org;
} sec_rgy_unix_sid_t;

typedef enum {
    sec_rgy_acct_key_none = 0,
    sec_rgy_acct_key_person = 1,
    sec_rgy_acct_key_group = 2,
    sec_rgy_acct_key_org = 3,
    sec_rgy_acct_key_last = 4
} sec_rgy_acct_key_t;

/* flags of the user part: without passwd_valid the password must be changed */
#define sec_rgy_acct_user_passwd_valid 0x1u
typedef struct {
    sec_rgy_pname_t gecos;
    sec_rgy_pname_t homedir;
    sec_rgy_pname_t shell;
    unsigned32 passwd_version;
    sec_timeval_sec_t passwd_dtm; /* when the password was last changed */
    unsigned32 flags;
    sec_rgy_unix_passwd_buf_t passwd; /* never the stored hash: always "*" */
} sec_rgy_acct_user_t;

typedef struct {
    uuid_t principal;
    uuid_t cell;
} sec_rgy_foreign_id_t;

#define sec_rgy_acct_admin_valid 0x1u
#define sec_rgy_acct_admin_server 0x2u
#define sec_rgy_acct_admin_client 0x4u
typedef struct {
    sec_rgy_foreign_id_t creator;
    sec_timeval_sec_t creation_date;
    sec_rgy_foreign_id_t last_changer;
    sec_timeval_sec_t change_date;
    sec_timeval_sec_t expiration_date; /* 0: never */
    sec_timeval_sec_t good_since_date;
    unsigned32 flags;
    unsigned32 authentication_flags;
} sec_rgy_acct_admin_t;

#define sec_rgy_plcy_pwd_no_spaces 0x1u
#define sec_rgy_plcy_pwd_non_alpha 0x2u
/* A policy; 0 in a lifetime, date or lifespan means none. */
typedef struct {
    signed32 passwd_min_len;
    sec_timeval_period_t passwd_lifetime;
    sec_timeval_sec_t passwd_exp_date;
    sec_timeval_period_t acct_lifespan;
    unsigned32 passwd_flags;
} sec_rgy_plcy_t;

typedef struct {
    signed32 read_version;
    signed32 write_version;
    sec_timeval_period_t minimum_ticket_lifetime;
    sec_timeval_period_t default_certificate_lifetime;
    unsigned32 low_unix_id_person;
    unsigned32 low_unix_id_group;
    unsigned32 low_unix_id_org;
    unsigned32 max_unix_id;
    unsigned32 flags;
    sec_rgy_name_t realm; /* the cell, "/.../<cell>" */
    uuid_t realm_uuid;
    unsigned32 unauthenticated_quota;
} sec_rgy_properties_t;

/* How a binding to a registry site is authenticated. */
typedef enum { sec_rgy_bind_auth_none = 0, sec_rgy_bind_auth_dce = 1 } sec_rgy_bind_auth_info_type_t;
typedef struct {
    sec_rgy_bind_auth_info_type_t info_type;
    union {
        struct {
            unsigned32 authn_level;
            unsigned32 authn_svc;
            unsigned32 authz_svc;
            sec_login_handle_t identity;
        } dce_info;
    } tagged_union;
} sec_rgy_bind_auth_info_t;

/* Replicas of the registry. */
#define rs_c_state_in_service 4
#define rs_c_state_in_maintenance 7

typedef struct {
    unsigned32 high;
    unsigned32 low;
} rs_update_seqno_t;

typedef struct {
    uuid_t rep_id;
    sec_rgy_name_t rep_name; /* within the cell: "/subsys/dce/sec/<host>" */
    boolean32 master;
    boolean32 deleted;
    rpc_tower_vector_p_t rep_twrs; /* NULL: the list carries no towers */
} rs_replica_item_t;

typedef struct {
    unsigned32 rep_state;
    uuid_t cell_sec_id;
    uuid_t rep_id;
    boolean32 master;
    boolean32 master_known;
    uuid_t master_id;
    sec_timeval_t last_upd_ts;
    rs_update_seqno_t last_upd_seqno;
} rs_replica_info_t;

/* Opens a registry site of the local cell: NULL, "", "/.:", the cell's name, or a
 * name under it ("<cell>/subsys/dce/sec/<host>"). Another cell, or a cell without a
 * store, gives sec_rgy_server_unavailable. */
void sec_rgy_site_open(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status);
void sec_rgy_site_close(sec_rgy_handle_t context, error_status_t *status);
/* The master of the local cell, for updates; sec_rgy_server_unavailable when the cell
 * has no master that is in service. */
void sec_rgy_site_open_update(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status);
/* Binds to a site named as sec_rgy_site_open takes it, or by a string binding of a
 * replica's address ("ncacn_ip_tcp:<address>"), with the given authentication (NULL:
 * none). An authenticated binding needs a validated login context: an invalid one gives
 * sec_login_s_context_invalid, one whose credentials have expired rpc_s_auth_tkt_expired.
 * bind_query takes any replica in service, bind_update the master. */
void sec_rgy_site_bind(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info, sec_rgy_handle_t *context,
                       error_status_t *status);
void sec_rgy_site_bind_query(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info,
                             sec_rgy_handle_t *context, error_status_t *status);
void sec_rgy_site_bind_update(unsigned_char_p_t site_name, sec_rgy_bind_auth_info_t *auth_info,
                              sec_rgy_handle_t *context, error_status_t *status);
/* Whether the site bound is a replica that takes no updates. */
boolean32 sec_rgy_site_is_readonly(sec_rgy_handle_t context);

/* Whether site names are looked up through the name service; returns the setting it
 * replaces (the process starts with it on). */
boolean32 sec_rgy_enable_nsi(boolean32 flag);

/* Waits (in scaled suite time) until every replica in service has the master's update
 * sequence number; true then. Returns false with sec_rgy_server_unavailable when the cell
 * has no master in service. */
boolean32 sec_rgy_wait_until_consistent(sec_rgy_handle_t context, error_status_t *status);

/* The cell's replicas from marker (nil: the first) on, at most max_ents of them into
 * replist; *n_ents is how many were stored, *n_tot_ents how many the cell has, and
 * marker becomes the id of the next unread replica (nil at the end). */
void sec_rgy_replist_read(sec_rgy_handle_t context, uuid_t *marker, unsigned32 max_ents, unsigned32 *n_ents,
                          unsigned32 *n_tot_ents, rs_replica_item_t replist[], error_status_t *status);
/* The state of the replica bound. The tower vectors (each tower, then the vector) and
 * the master's name are the caller's to free with rpc_ss_client_free; any of those
 * outputs may be NULL. */
void sec_rgy_rep_admin_info_vers(sec_rgy_handle_t context, rs_replica_info_t *rep_info, rpc_tower_vector_p_t *rep_twrs,
                                 rpc_tower_vector_p_t *master_twrs, unsigned_char_p_t *master_name,
                                 error_status_t *status);

void sec_rgy_cursor_reset(sec_rgy_cursor_t *cursor);

/* An account by principal name (name_len bytes of name) or by UNIX id;
 * sec_rgy_object_not_found when there is none. */
void sec_rgy_unix_getpwnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status);
void sec_rgy_unix_getpwuid(sec_rgy_handle_t context, signed32 uid, sec_rgy_cursor_t *item_cursor,
                           sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status);

/* A group by name or gid, with up to max_num_members member names in member_list
 * (may be NULL when max is 0); *number_members is the group's whole count. */
void sec_rgy_unix_getgrnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           signed32 max_num_members, sec_rgy_cursor_t *item_cursor, sec_rgy_unix_group_t *group_entry,
                           signed32 *number_members, sec_rgy_member_t member_list[], error_status_t *status);
void sec_rgy_unix_getgrgid(sec_rgy_handle_t context, signed32 gid, signed32 max_num_members,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_group_t *group_entry, signed32 *number_members,
                           sec_rgy_member_t member_list[], error_status_t *status);

/* PGO items of one domain. get_next walks in creation order from the cursor and ends
 * with sec_rgy_no_more_entries; scope "" or NULL is every name, else the name itself
 * and the names under "<scope>/". */
void sec_rgy_pgo_get_by_name(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t pgo_name,
                             sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item, error_status_t *status);
void sec_rgy_pgo_get_by_unix_num(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t scope,
                                 signed32 unix_id, boolean32 allow_aliases, sec_rgy_cursor_t *item_cursor,
                                 sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name, error_status_t *status);
void sec_rgy_pgo_get_next(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t scope,
                          sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name,
                          error_status_t *status);

/* Members of a group (domain group) or an organisation, from member_cursor on: up to
 * max_members names into member_list, *number_supplied of them, *number_members the
 * whole count. The cursor goes on after the last name supplied; a call on a cursor that
 * has a place and nothing after it supplies none and gives sec_rgy_no_more_entries (a
 * fresh cursor on an empty group gives ok, with none). */
void sec_rgy_pgo_get_members(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t go_name,
                             sec_rgy_cursor_t *member_cursor, signed32 max_members, sec_rgy_member_t member_list[],
                             signed32 *number_supplied, signed32 *number_members, error_status_t *status);

/* An account: by principal name (group and organisation names, when given, must match),
 * or, with an empty principal name, the next account after the cursor (ending with
 * sec_rgy_no_more_entries). An unknown principal is sec_rgy_object_not_found, a
 * principal without an account sec_rgy_no_more_entries. Any output may be NULL. */
void sec_rgy_acct_lookup(sec_rgy_handle_t context, sec_rgy_login_name_t *name_key, sec_rgy_cursor_t *account_cursor,
                         sec_rgy_login_name_t *name_result, sec_rgy_sid_t *id_sid, sec_rgy_unix_sid_t *unix_sid,
                         sec_rgy_acct_key_t *key_parts, sec_rgy_acct_user_t *user_part,
                         sec_rgy_acct_admin_t *admin_part, error_status_t *status);
/* The account's project list: the groups its principal is a member of, from the cursor
 * on, at most max_number of them; *supplied_number were stored, *num_projects is the
 * whole count. Ends with sec_rgy_no_more_entries when the list is exhausted. */
void sec_rgy_acct_get_projlist(sec_rgy_handle_t context, sec_rgy_login_name_t *account_name,
                               sec_rgy_cursor_t *projlist_cursor, signed32 max_number, signed32 *supplied_number,
                               uuid_t id_projlist[], signed32 unix_projlist[], signed32 *num_projects,
                               error_status_t *status);
/* Changes an account's password through an update site bound with a login context. The
 * caller (the context's principal) proves itself with caller_key, its own plain password
 * (sec_rgy_passwd_invalid when wrong), and must be the account's principal or a member
 * of the group "acct-admin" (sec_rgy_not_authorized otherwise, also for an unauthenticated
 * binding). The new password must satisfy the account's effective policy
 * (sec_rgy_passwd_too_short, sec_rgy_passwd_non_alpha, sec_rgy_passwd_spaces); it is
 * stored as a salted hash, and the next login sees it. */
void sec_rgy_acct_passwd(sec_rgy_handle_t context, sec_rgy_login_name_t *login_name, sec_passwd_rec_t *caller_key,
                         sec_passwd_rec_t *new_key, sec_passwd_type_t new_keytype, unsigned32 *new_key_version,
                         error_status_t *status);

/* The registry's policy combined with the organisation's ("" or NULL: the registry's
 * alone), the stricter of each field; sec_rgy_object_not_found for an unknown one. */
void sec_rgy_plcy_get_effective(sec_rgy_handle_t context, unsigned_char_p_t organization, sec_rgy_plcy_t *policy_data,
                                error_status_t *status);
void sec_rgy_properties_get_info(sec_rgy_handle_t context, sec_rgy_properties_t *properties, error_status_t *status);

/* Splits a global name ("/.../<cell>/<principal>", "/.:/<principal>" or a bare
 * principal of the local cell) into its cell and principal; any output may be NULL.
 * The ids are filled for the local cell, where an unknown principal gives
 * sec_rgy_object_not_found; asking the ids of a foreign principal gives the same. */
void sec_id_parse_name(sec_rgy_handle_t context, unsigned_char_p_t global_name, unsigned_char_p_t cell_namep,
                       uuid_t *cell_idp, unsigned_char_p_t princ_namep, uuid_t *princ_idp, error_status_t *status);
/* The names of a principal given by its cell's and its own UUID: the global name
 * ("/.../<cell>/<principal>"), the cell's and the principal's; any output may be NULL,
 * and with only the cell's name asked the principal is not looked up. A cell neither
 * local nor known to the registry, or an unknown principal, is sec_rgy_object_not_found. */
void sec_id_gen_name(sec_rgy_handle_t context, uuid_t *cell_idp, uuid_t *princ_idp, unsigned_char_p_t global_name,
                     unsigned_char_p_t cell_namep, unsigned_char_p_t princ_namep, error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
