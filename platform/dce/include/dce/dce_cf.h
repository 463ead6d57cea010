/* Cell configuration of the local host, read from dce_cf.db in the DCE
 * installation directory (DCELOCAL, default /opt/dcelocal). */
#ifndef DCE_DCE_CF_H
#define DCE_DCE_CF_H

#include <dce/nbase.h>
#include <dce/dce_status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The cell's full name ("/.../<cell>"): malloc'd into *cellname, freed by the
 * caller with free(). *status: dce_cf_st_ok, dce_cf_e_file_open,
 * dce_cf_e_no_match or dce_cf_e_no_mem; *cellname is NULL on failure. */
void dce_cf_get_cell_name(char **cellname, unsigned32 *status);

/* The host's name relative to the cell ("hosts/<host>"), as above. */
void dce_cf_get_host_name(char **hostname, unsigned32 *status);

/* The value of the line of dce_cf.db whose key is key, as above. */
void dce_cf_find_name_by_key(const char *key, char **value, unsigned32 *status);

/* The name of a host's profile entry relative to the cell
 * ("hosts/<host>/profile"); hostname NULL means the local host. */
void dce_cf_profile_entry_from_host(const char *hostname, char **profile_name, unsigned32 *status);

/* Path of dce_cf.db for the current environment, malloc'd. */
char *dce_cf_db_path(void);

#ifdef __cplusplus
}
#endif

#endif
