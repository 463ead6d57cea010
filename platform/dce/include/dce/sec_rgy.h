/* The registry of the stand-in cell: sites, principals, groups and organisations
 * (PGO items), and their UNIX views. Backed by the cell store's registry tables. */
#ifndef DCE_SEC_RGY_H
#define DCE_SEC_RGY_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

#define sec_rgy_status_ok error_status_ok

typedef unsigned char sec_rgy_name_t[1025];   /* a global or cell-relative name */
typedef unsigned char sec_rgy_pname_t[257];   /* a path or gecos text */
typedef unsigned char sec_rgy_unix_passwd_buf_t[16];

typedef struct sec_rgy_site *sec_rgy_handle_t;

/* Where an enumeration or look-up stands; reset before a new walk. */
typedef struct {
    unsigned32 position;   /* creation order of the last entry returned */
    boolean32 valid;
} sec_rgy_cursor_t;

typedef enum {
    sec_rgy_domain_person = 0,
    sec_rgy_domain_group = 1,
    sec_rgy_domain_org = 2
} sec_rgy_domain_t;

typedef struct {
    uuid_t id;              /* version-2 UUID, UNIX number in the first word */
    signed32 unix_num;
    signed32 quota;
    unsigned32 flags;
    sec_rgy_pname_t fullname;
} sec_rgy_pgo_item_t;

typedef struct {
    sec_rgy_name_t name;
    sec_rgy_unix_passwd_buf_t passwd;   /* never the stored hash: always "*" */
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
    sec_rgy_pname_t members;   /* member names joined by "," (as many as fit) */
} sec_rgy_unix_group_t;

typedef sec_rgy_name_t sec_rgy_member_t;

/* Opens a registry site of the local cell: NULL, "", "/.:", the cell's name, or a
 * name under it ("<cell>/subsys/dce/sec/<host>"). Another cell, or a cell without a
 * store, gives sec_rgy_server_unavailable. */
void sec_rgy_site_open(unsigned_char_p_t site_name, sec_rgy_handle_t *context, error_status_t *status);
void sec_rgy_site_close(sec_rgy_handle_t context, error_status_t *status);

void sec_rgy_cursor_reset(sec_rgy_cursor_t *cursor);

/* An account by principal name (name_len bytes of name) or by UNIX id;
 * sec_rgy_object_not_found when there is none. */
void sec_rgy_unix_getpwnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_passwd_t *pwd_entry,
                           error_status_t *status);
void sec_rgy_unix_getpwuid(sec_rgy_handle_t context, signed32 uid, sec_rgy_cursor_t *item_cursor,
                           sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status);

/* A group by name or gid, with up to max_num_members member names in member_list
 * (may be NULL when max is 0); *number_members is the group's whole count. */
void sec_rgy_unix_getgrnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           signed32 max_num_members, sec_rgy_cursor_t *item_cursor,
                           sec_rgy_unix_group_t *group_entry, signed32 *number_members,
                           sec_rgy_member_t member_list[], error_status_t *status);
void sec_rgy_unix_getgrgid(sec_rgy_handle_t context, signed32 gid, signed32 max_num_members,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_group_t *group_entry,
                           signed32 *number_members, sec_rgy_member_t member_list[],
                           error_status_t *status);

/* PGO items of one domain. get_next walks in creation order from the cursor and ends
 * with sec_rgy_no_more_entries; scope "" or NULL is every name, else the name itself
 * and the names under "<scope>/". */
void sec_rgy_pgo_get_by_name(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                             unsigned_char_p_t pgo_name, sec_rgy_cursor_t *item_cursor,
                             sec_rgy_pgo_item_t *pgo_item, error_status_t *status);
void sec_rgy_pgo_get_by_unix_num(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                                 unsigned_char_p_t scope, signed32 unix_id, boolean32 allow_aliases,
                                 sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item,
                                 sec_rgy_name_t name, error_status_t *status);
void sec_rgy_pgo_get_next(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                          unsigned_char_p_t scope, sec_rgy_cursor_t *item_cursor,
                          sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name, error_status_t *status);

/* Splits a global name ("/.../<cell>/<principal>", "/.:/<principal>" or a bare
 * principal of the local cell) into its cell and principal; any output may be NULL.
 * The ids are filled for the local cell, where an unknown principal gives
 * sec_rgy_object_not_found; asking the ids of a foreign principal gives the same. */
void sec_id_parse_name(sec_rgy_handle_t context, unsigned_char_p_t global_name,
                       unsigned_char_p_t cell_namep, uuid_t *cell_idp,
                       unsigned_char_p_t princ_namep, uuid_t *princ_idp, error_status_t *status);

#ifdef __cplusplus
}
#endif

#endif
