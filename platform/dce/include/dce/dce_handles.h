/* Handle accounting: how many handles of each kind this process holds open, so that
 * a test can show that a query gives back everything it opened. */
#ifndef DCE_HANDLES_H
#define DCE_HANDLES_H

#include <dce/nbase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    unsigned32 registry_sites; /* sec_rgy_site_open / _bind ... until sec_rgy_site_close */
    unsigned32 ns_contexts;    /* rpc_ns_*_begin until rpc_ns_*_done */
    unsigned32 bindings;       /* RPC binding handles until rpc_binding_free (vectors count each) */
    unsigned32 clerk_handles;  /* cdsGetHandle until cdsFreeHandle */
    unsigned32 login_contexts; /* sec_login contexts, the caller's and the runtime's own copies,
                                  until released or purged */
} dce_handle_counts_t;

/* The counts of this process now. */
void dce_handle_counts(dce_handle_counts_t *counts);

#ifdef __cplusplus
}
#endif

#endif
