/* The agent's questions to the DTS daemon over time_control: one cached binding,
 * hbTime, found through the daemon's binding file or the endpoint map, authenticated as
 * the agent's own login, and made again once within a query when the cached one fails.
 * A query reports its failure in *status (and the trace); its output then keeps the
 * placeholder it set first. Every query, and every use or release of hbTime, runs under
 * the DTS binding lock (DtsBindingLock), held by the caller. */
#ifndef CELLMIB_DTS_QUERIES_H
#define CELLMIB_DTS_QUERIES_H

#include <cellmib/mib_records.h>
#include <dce/rpc.h>

#include <cstdint>

extern rpc_binding_handle_t hbTime;

/* Holds the DTS binding lock for its lifetime. */
class DtsBindingLock {
  public:
    DtsBindingLock();
    ~DtsBindingLock();
    DtsBindingLock(const DtsBindingLock &) = delete;
    DtsBindingLock &operator=(const DtsBindingLock &) = delete;
};

/* Frees what *binding holds and binds to the local DTS daemon (binding file first, then
 * the endpoint map); with authenticate, the binding carries the agent's login. */
void get_time_binding_handle(rpc_binding_handle_t *binding, rpc_if_handle_t if_spec, bool authenticate,
                             unsigned32 *status);
/* The daemon's time as local time text into text (at least 50 bytes); "Unavailable"
 * when it cannot be had. */
void get_dtscp_current_time(char *text, rpc_binding_handle_t *binding, unsigned32 *status);
/* The set timeouts as relative time text; "Not Applicable" when they cannot be had. */
void get_dtscp_local_set_timeout(DtsEntityRec *record, rpc_binding_handle_t *binding, unsigned32 *status);
void get_dtscp_global_set_timeout(DtsEntityRec *record, rpc_binding_handle_t *binding, unsigned32 *status);
/* 1 courier, 2 backup, 3 noncourier, 0 unknown. */
void get_dtscp_courier_role(DtsSvrRec *record, rpc_binding_handle_t *binding, unsigned32 *status);
/* 1 local server, 2 global server, 3 a server whose kind the cell profile could not
 * tell, 4 clerk; 0 when the daemon did not say. Written as one 32-bit word. */
void get_dtscp_server_type(std::int32_t *type, rpc_binding_handle_t *binding, const char *cell, const char *host,
                           unsigned32 *status);
/* Whether /.../<cell>/hosts/<host>/dts-entity is a member of /.../<cell>/cell-profile. */
int IsGlobal(const char *cell, const char *host, unsigned32 *status);
/* The counters of either record (a null record is skipped). */
void get_dtscp_show_all_counters(DtsEntityRec *entity, DtsSvrRec *server, rpc_binding_handle_t *binding,
                                 unsigned32 *status);
/* Rebuilds the known-server table: local servers, then global ones (at least one row).
 * *status is the binding's failure (table unchanged) or a list's failure (the table
 * holds what was received). */
void get_dtscp_servers(RowTableHdr<DtsKnownSvrRow> *table, rpc_binding_handle_t *binding, unsigned32 *status);

#endif
