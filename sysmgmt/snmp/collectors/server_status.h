// The routines the server collectors share: bindings to local servers by interface and
// object, to the local dced and to the host's security server, the registry replica
// query, and a server's user and group ids from dced's server configurations.
#pragma once

#include <dce/rpc.h>

#include <cstdint>

void get_rpc_binding_handle(const char *if_text, const char *object_text, rpc_binding_handle_t *binding,
                            unsigned32 *status);
void get_dced_rpc_binding_handle(rpc_binding_handle_t *binding, unsigned32 *status);
void fetch_rpc_binding_handle(rpc_binding_handle_t *binding, unsigned32 *status);
void GetSecRgyInfo(unsigned32 *status);
void Get_Gid_Uid(uint32_t *uid, uint32_t *gid, const char *name);

// The DTS daemon's server type for the server list, asked while dtsd runs and stored as
// group 17's role; otherwise the role group 17 holds. *answered is false when dtsd runs
// but could not tell. Called under gp5mutex; takes the DTS binding lock after it.
int32_t dts_server_type_for_list(bool *answered);
