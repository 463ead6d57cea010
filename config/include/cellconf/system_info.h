/* What the host itself tells: its installation directory and RPC protocols, the
 * installed component programs, whether dced runs (starting it as root), whether the
 * sockets layer works, and whether the endpoint mapper's port 135 is free. */
#ifndef CELLCONF_SYSTEM_INFO_H
#define CELLCONF_SYSTEM_INFO_H

#include "cellconf/records.h"

#include <stdint.h>

/* One program file of the installation (relative to dce_path) and the component bits
 * its presence sets; a table ends with a null file. */
struct FileMask {
    const char *file;
    uint32_t bits;
    const char *package; /* kept for reference; nothing reads it */
};
extern const FileMask fileMaskTable[];

/* dce_path from GetDCEPath, then the protocols (GetProtocolInfo). Returns 0. */
unsigned GetInitialInfo(dce_cell_data *cell, dce_host_data *host);
/* Adds the bits of the installed programs (and DFS through its hook) to *mask. */
unsigned Get_Installed_Info(dce_host_data *host, uint32_t *mask);
unsigned GetInstalledInfoWorker(const FileMask *table, dce_host_data *host, uint32_t *mask); /* 0 */

/* 1 when dced runs (or was started, as root) on the cell's first host, else 0. */
int SystemUp(dce_cell_data *cell);
int DCED_start_failed(void);
void reset_DCED_wont_start(void);

/* 1 when an IPv4 stream socket can be bound (asked once per process). */
int ip_sockets_supported(void);

/* The security master's official name joins the cell's address list. Returns 0. */
int AddSecMasterAliases(dce_cell_data *cell);

/* 0 free, 1 in use, -1 error (messages 672 and 113). */
extern "C" int CheckPort135(void);
/* Waits up to `minutes` (suite clock) for port 135 to clear: 0, 672 or 673. */
unsigned WaitPort135(int minutes, int intervalSeconds);

/* Scanners of old host files, kept for callers outside the library. GetLine returns a
 * new text (delete[]); the others 1 or 0. */
char *GetLine(const char *path, const char *key);
int Continue_TCP_Compare(const char *path, const char *address);
int Compare_TCPIP_ID(const char *text);

#endif
