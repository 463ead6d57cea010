/* Component states of a host from etc/cfg.dat (or, for a host administered from here,
 * from the cell), the DTS and CDS server kinds, and the daemons' start arguments from
 * etc/cfgarg.dat. */
#ifndef CELLCONF_COMP_STATE_H
#define CELLCONF_COMP_STATE_H

#include "cellconf/queries.h"
#include "cellconf/records.h"

#include <wchar.h>

/* 0, or 201 when no DCE path is known. */
unsigned get_comp_state(dce_host_data *host);
extern "C" unsigned get_comp_state(dce_components *components);
void initialize_comps(dce_components *components);
int create_remote_list(dce_host_data *host, cfg_comp_list **list); /* 0 */
int component_configed(COMP comp);
int configed_dts(dce_host_data *host);

/* The daemon's cfgarg.dat line: options of `table` into the host's fields, the other
 * words into *rest (new text, FreeArgs). 0, cfgarg.dat's open error, 1 without a name. */
int GetArgs(const char *daemon, ARG_STRUCT *table, dce_host_data *host, char **rest);
unsigned GetDceArgs(dce_host_data *host);
unsigned GetStartDCEargs(dce_host_data *host);
/* Appends the wide text, converted, to *text (a new text replaces it). Bytes converted. */
size_t wcstombsAppend(char **text, const wchar_t *wide);

#endif
