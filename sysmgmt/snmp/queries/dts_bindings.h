/* The DTS binding file: var/adm/time/dtsd.binding under the installation directory,
 * where the DTS daemon publishes its bindings (one string binding a line). The daemon
 * writes it (the stand-in dtsd at its start); the agent only reads it. */
#ifndef CELLMIB_DTS_BINDINGS_H
#define CELLMIB_DTS_BINDINGS_H

#include <dce/rpc.h>

/* The file's path, formed on the first call; later calls return the same text even if
 * the installation directory changes. */
const char *get_binding_file_name(void);
/* *vector null, then the file's bindings; dts_s_no_binding_file when it cannot be
 * opened. The caller owns the vector. */
void dts_read_bindings(rpc_binding_vector_p_t *vector, unsigned32 *status);
/* The daemon's side: the calling server's own bindings (rpc_server_inq_bindings) become
 * the file, owned by root, mode 0644, put in place whole and never written through a
 * link; the inquiry's status when it fails, dts_s_binding_file_unwritable when the file
 * cannot be written. */
void dts_write_bindings(unsigned32 *status);
/* Removes the file: 0, else -1 (errno says why). */
int dts_remove_bindings_file(void);

#endif
