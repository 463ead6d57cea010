/* Listening probes: for each configured component of the local host, whether its
 * daemon runs and answers over RPC (each RPC question on a worker task with a
 * time-out), and how a binding to each kind of server is found. */
#ifndef CELLCONF_LISTENING_H
#define CELLCONF_LISTENING_H

#include "cellconf/records.h"

#include <dce/rpc.h>

/* Fills the maps (each may be null) for the daemon bits of `mask`: running and
 * answering, running but not answering, unconfirmed; the strn maps hold one bit per
 * password-strength server. strnUnconfirmed is preset by the caller. Returns 0. */
unsigned short listening_map(unsigned mask, dce_cell_data *cell, char ***strnList, unsigned *running,
                             unsigned *notListening, unsigned *unconfirmed, unsigned *strnRunning,
                             unsigned *strnNotListening, unsigned *strnUnconfirmed);
unsigned check_daemon(dce_cell_data *cell, unsigned bit, const char *program, const char *listeningName,
                      unsigned *running, unsigned *notListening, unsigned *unconfirmed);
/* *list: a new null-ended array (delete[]) of the names in the strength-server chain,
 * set only when the chain's head is configured. Refuses (leaves *list) a chain longer
 * than the 32 bits of a map. */
void CreateStrnList(dce_components *components, char ***list);

/* 1 when the component's server answers within 20 s, else 0. */
extern "C" int isListening(dce_host_data *host, const char *component);
/* 1 when dced reports its secval service active (60 s), else 0. */
unsigned check_secval_status(dce_cell_data *cell);

/* Listening name -> server name (and a strength server's own name). Returns 0.
 * `server` and `name` hold 256 bytes. */
int convertCompNameToServer(const char *component, char *server, char *name);
/* The namespace entry of a server of the cell's first host: new text (delete[]) or null. */
char *get_full_label(dce_cell_data *cell, const char *server, const char *name);

/* 1 local, 0 another host, 196 when the local name is unknown (taken as local). */
unsigned isLocal(dce_host_data *host);
/* 0 when the host has a first address (asked of the namespace when it had none). */
unsigned get_ip_address(dce_host_data *host);

unsigned Class1ServerListenSetup(int local, const char *address, rpc_if_id_t *ifId, rpc_binding_handle_t *binding);
unsigned Class2ServerListenSetup(const char *entry, rpc_binding_handle_t *binding);
unsigned Class3ServerListenSetup(int local, dce_cell_data *cell, rpc_binding_handle_t *binding);
unsigned DCEDListenSetup(dce_cell_data *cell, rpc_binding_handle_t *binding);

/* The host's RPC protocols from etc/protseqs.rpc or RPC_SUPPORTED_PROTSEQS: 0 or 184. */
unsigned GetProtocolInfo(dce_cell_data *cell, dce_host_data *host);
void get_prot_avail(dce_host_data *host);

#endif
