/* The fault table of the stand-in cell (see dcecell): every stand-in call asks it first,
 * so that a test can make any call fail or hang. */
#ifndef DCE_RPC_FAULT_H
#define DCE_RPC_FAULT_H

#include <dce/nbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Counts this call of the named stand-in call and looks it up in the cell's fault table.
 * A matching entry's delay is waited out (scaled suite time); then, when the entry's
 * status is not 0, *status receives it and 1 is returned: the call must fail with it.
 * Otherwise 0: the call goes on. Without a cell store there are no faults. */
int dce_fault_check(const char *call_name, unsigned32 *status);

#ifdef __cplusplus
}
#endif

#endif
