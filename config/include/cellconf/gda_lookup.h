/* Finding a global directory agent's object UUID in the cell root's CDS_GDAPointers:
 * the agent whose tower address one of the wanted host's namespace entries exports. */
#ifndef CELLCONF_GDA_LOOKUP_H
#define CELLCONF_GDA_LOOKUP_H

#include "cellconf/records.h"

#include <dce/rpc.h>

/* The directory agent's interface, "uuid" of version 1.0. */
extern const char kGdaInterface[];

typedef struct host_list_t {
    char *name;
    struct host_list_t *next;
} host_list_t;

/* 0 found (*uuid: a new text, freed with cfg_dce_free), 1 not found, 207 or 212. */
int gdad_get_uuid(char **uuid, dce_cell_data *cell);
/* 1 when a host of the cell exports the address of `binding` (its name into hostOut,
 * 256 bytes), else 0. */
int ip_to_dcehostname(const char *root, const char *binding, char *hostOut, unsigned32 *status);
unsigned get_host_list(const char *root, host_list_t **list); /* 0, 207, 208, 210, 211 */
void free_host_list(host_list_t *list);
/* 1 when the entry exports a binding with that network address. */
int dnm_dcv_get_address(const char *entry, const char *address, unsigned32 *status);

/* The string bindings of the valid towers of a CDS set value (`length` bytes) at the end
 * of *list. Always 0. */
long dnm_dcv_cds_tower(const unsigned char *set, unsigned length, host_list_t **list, unsigned32 *status);
/* 1 when the tower is valid and formatted (strings: new, freed with delete[]). */
unsigned emit_tower_lines(int index, const unsigned char *tower, unsigned length, char ***strings);
int validate_tower(const unsigned char *tower, unsigned length);
/* 0x10d0a001, 0x10d0afff or 224. */
int format_tower(char ***strings, const unsigned char *tower);
/* A set member's value: 15 bytes into the member. */
const unsigned char *find_atomicvalue_in_setmember(const unsigned char *member);

#endif
