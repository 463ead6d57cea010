/* Small questions about the local host: processes, cell and host names, whether two
 * host names denote one machine, whether DCE is configured, whether we are root. */
#ifndef CELLCONF_HOST_QUERIES_H
#define CELLCONF_HOST_QUERIES_H

#include "cellconf/records.h"

/* *running = 1 when a process with the decimal id `pid` exists. 0, or 103/92 when
 * the process listing cannot be had. */
unsigned GetZemixJobStatus(const char *pid, int *running);

/* The local cell name, without "/.../", into cell->cell_name: 0 or 13. */
unsigned ShowCell(dce_cell_data *cell);
/* The local DCE host name, without "hosts/", into host->dce_hostname: 0 or 196. */
unsigned GetHostName(dce_host_data *host);

/* Whether `b` names the same machine as `a`: 0 (equal texts), 130 (same machine),
 * 140 (different or unknown). */
extern "C" unsigned Hostname_comp(dce_host_data *host, const char *a, const char *b);
extern "C" unsigned dcf_HostnameComp(const char *a, const char *b);
/* The official name (256 bytes) of a short host name: its address, then that address's
 * name, as Hostname_comp asks. 0, or gethostinfo's failure. */
unsigned OfficialHostName(dce_host_data *host, const char *shortName, char *official);

/* 1 when etc/cfg.dat holds a line that is neither blank nor a comment. */
extern "C" int IsDceConfigured(void);
extern "C" int isRoot(void);

#endif
