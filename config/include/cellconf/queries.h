/* Questions to the cell that can take long or never be answered. Each query runs its
 * DCE calls on a worker task with a time-out (suite clock): a hung server makes the
 * query fail in time, and a worker that outlives its time-out writes nothing into the
 * caller's memory. */
#ifndef CELLCONF_QUERIES_H
#define CELLCONF_QUERIES_H

#include "cellconf/records.h"

#include <dce/rpc.h>
#include <dce/sec_rgy.h>

/* A list of names in the order they arrived; freed with free_server_list. */
typedef struct server_list_t {
    char *name;
    struct server_list_t *next;
} server_list_t;
void free_server_list(server_list_t *list);

/* Component keys of the remote-configuration lists (at most 511 characters each). */
typedef struct cfg_comp_list {
    char key[512];
    struct cfg_comp_list *next;
} cfg_comp_list;
int add_to_remote_list(cfg_comp_list **list, const char *key); /* 0 */
void free_comp_list(cfg_comp_list *list);

/* Logs in as `principal` from the default key table (20 s); the status, also in *status. */
unsigned32 LoginAsSelf(const char *principal, unsigned32 *status);

/* The simple names of the objects of the directory `format` % cell (30 s): 0, 207, 208, 1. */
unsigned get_server_list(const char *cell, const char *format, server_list_t **list);
/* The full names of the cell's password-strength servers, "pwsync" left out. */
unsigned get_pwd_str_server(const char *cell, server_list_t **list);
unsigned GetSyncStrnCellwideList(dce_cell_data *cell, dce_host_data *host); /* 0 */
/* 1 when the local cell lists the strength server `name`, 0 when not, 13 no cell name. */
int IsStrnAcctThere(const char *name);

/* 1 when this host is the master security server, any other value a replica (30 s). */
int sec_master_cfged(dce_host_data *host);
unsigned find_rep_item(const char *name, rs_replica_item_t *item, sec_rgy_handle_t context, int *found,
                       error_status_t *status);

/* Addresses the host's namespace entries export join its address list: 0 or 205. */
unsigned get_addr_from_name(const char *host, const char *cell, dce_host_data *record, int resolve);
/* "uuid,major.minor" -> interface id: 0, 1 (bad text) or the UUID conversion status. */
unsigned convert_if_id(rpc_if_id_t *id, const char *text);

/* Whether a component of another host answers in its endpoint map: 1, 0 or 221. */
int show_remote_comp_configured(const char *component, dce_host_data *host, cfg_comp_list **list);
/* 1 when one of the entry's bindings has the host's first address. */
int find_server(dce_host_data *host, const char *entry);
/* Whether the namespace shows the component configured on the host: 1, 0 or 13. */
int remote_comp_configured(const char *component, dce_host_data *host, cfg_comp_list **list);

/* A key for `principal` into the key table: 0, 660, 661, 662 or 663. */
unsigned ktab_add(const char *principal, const char *password, int randomKey, int updateRegistry, const char *keytab);

/* This host's replica type of the cell root: *type '0' master, '1' other (30 s). */
unsigned mget_dir_reptype(dce_host_data *host, const char *cell, int *type);
/* '0' master replica, '1' other replica, 99 none here, 228 or 13. */
int cds_type_cfged(dce_host_data *host);
/* dtsd's kind from dced (20 s): '2', '1', '0'; 0 when cfgarg.dat names its arguments;
 * 227 or a task failure. */
int dts_type_cfged(void);

/* Waits until the registry replicas agree: 15 s quietly, then 600 s. 0 or 1 (then
 * *message holds the time-out text, freed with cfg_free_msg, and *number 1424). */
int cfg_wait_until_consistent(sec_rgy_handle_t context, const char *prefix, int show, int *waited, char **message,
                              int *number);

#endif
