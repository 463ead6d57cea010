/* The services of the stand-in dced, for the daemon program that serves them: each
 * service's interface with its server stubs, which answer from the cell store. */
#ifndef DCE_DCED_SERVER_H
#define DCE_DCED_SERVER_H

#include <dce/dced.h>

#ifdef __cplusplus
extern "C" {
#endif

rpc_if_handle_t dced_server_if(dced_service_type_t service);

/* The endpoint mapper at dced's well-known port: it answers another host's endpoint
 * map inquiries from this host's map. */
rpc_if_handle_t rpc_ep_server_if(void);

#ifdef __cplusplus
}
#endif

#endif
