/* The agent's questions to the CDS server and clerk over DNScpServer and DNScpClerk:
 * one cached binding per interface, remade once within a query when the cached one
 * fails to communicate. Results go straight into the CDS group records; a failure
 * comes back in *status (the server's status, or the RPC status) and leaves the fields
 * it would have filled as they were. */
#ifndef CELLMIB_CDS_QUERIES_H
#define CELLMIB_CDS_QUERIES_H

#include <cellmib/mib_records.h>
#include <dce/rpc.h>
#include <dce/utc.h>

#include <cstddef>
#include <cstdint>

extern rpc_binding_handle_t hbServer; /* DNScpServer of the local cdsd */
extern rpc_binding_handle_t hbClerk;  /* DNScpClerk of the local clerk */

/* Frees what *binding holds, then binds to the local server of the interface. */
void get_binding_handle(rpc_binding_handle_t *binding, rpc_if_handle_t if_spec, unsigned32 *status);

/* Index 1 to 10 of the server attributes into the server record (up-time text,
 * counters, the maximum skew in seconds). */
void get_cdscp_show_server_attrs(CdsSvrRec *record, int index, rpc_binding_handle_t *binding, unsigned32 *status);
/* With counters: clerk counter index 1 to 6 into the record's counters in order; without:
 * the clerk's creation time as local time text into time_text (a buffer of length). */
void get_cdscp_show_clerk_attrs(CdsClerksRec *counters, char *time_text, std::size_t length, int index,
                                rpc_binding_handle_t *binding, unsigned32 *status);
/* Rebuild the table (at least one row; "Unavailable" in the first row's name when the
 * server could not list its clearinghouses). */
void get_cdscp_show_ch_attrs(RowTableHdr<ClhRow> *table, rpc_binding_handle_t *binding, unsigned32 *status);
void get_cdscp_show_cached_ch_attrs(RowTableHdr<CachedClhRow> *table, rpc_binding_handle_t *binding,
                                    unsigned32 *status);

/* Local time text of a DCE time without its inaccuracy and time differential, into a
 * buffer of length bytes (NUL-terminated). */
void convert_utc_to_time(char *text, std::size_t length, const utc_t *utc);
/* The 64-bit number value[0] (most significant) : value[1] divided by divisor: the
 * most significant word of the quotient, and the remainder; either may be null. */
void snmp_ediv(std::uint32_t divisor, const std::uint32_t value[2], std::uint32_t *quotient, std::uint32_t *remainder);

#endif
