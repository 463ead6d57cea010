/* The services of the stand-in dced, for the daemon program that serves them: each
 * service's interface with its server stubs, which answer from the cell store. */
#ifndef DCE_DCED_SERVER_H
#define DCE_DCED_SERVER_H

#include <dce/dced.h>

#ifdef __cplusplus
extern "C" {
#endif

rpc_if_handle_t dced_server_if(dced_service_type_t service);

#ifdef __cplusplus
}
#endif

#endif
