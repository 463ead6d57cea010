/* The response file's entry points: read a site's response file into the cell and host
 * records, write the records back into it (keeping its own lines, with two generations
 * of backups), and walk the host sections of the last file read. One pass at a time. */
#ifndef CELLCONF_RSP_ENTRY_H
#define CELLCONF_RSP_ENTRY_H

#include "cellconf/records.h"

/* Opens the files of one pass: `input` (may be null) for reading, and, when `output`
 * (a writable buffer of 512 characters) is given, that name prefixed in place with the
 * directory of `input`, for writing (a new 0600 file put in place when it closes whole).
 * `mode` 0 reads, 1 writes back. 0, 3 when `input` is missing in read mode, 1 when a
 * file failed to open (reported). cleanup() must follow on every path. */
int init(const char *input, char *output, int mode, dce_cell_data *cell);
/* Closes and frees the pass's files: the sum of the close results, 0 when clean. */
int cleanup();

/* 0 success (warnings included), 1 failure. */
extern "C" int read_config_rsp(dce_cell_data *cell, const char *path);
/* Writes through a temporary file of a unique name, then keeps the file as it was
 * before this write in the first backup and the one before that in the second
 * ("dce.rsp": dcersp.bk1, dcersp.bk2; "site.rsp": site.bk1, site.bk2). Response
 * files and backups are mode 0600: they hold passwords. 0 success, 1 failure. */
extern "C" int write_config_rsp(dce_cell_data *cell, const char *path);

/* The hosts after the first (the local host) of the last file read: 0, or 274 at the
 * end (reported only when the walk was already over or never started). `host`
 * receives dce_hostname and as many addresses as its adapters chain has nodes. */
extern "C" int getNextRspHostId(dce_host_data *host);
/* The host of the last file read that `key` names (by DCE host name, else network name,
 * else address): 0 with *found pointing into the library's copy, or 273. */
extern "C" int getRspHostInfo(dce_host_data *key, dce_host_data **found);
void resetRspHostInfo(void);

/* The backup names of a response-file path (directory kept). */
void RspBackupNames(const char *path, char *first, char *second, size_t size);

#endif
