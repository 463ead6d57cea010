/* Client stubs of the control interfaces the collectors ask: DNScpServer and DNScpClerk
 * of the CDS server and clerk, and time_control 2.0 of the DTS daemon. Each returns (or
 * puts into its last argument) the RPC status of the call: communication failures and
 * refusals by the server come back there, never as an exception. */
#ifndef CELLMIB_CONTROL_STUBS_H
#define CELLMIB_CONTROL_STUBS_H

#include <dce/dnscp.h>
#include <dce/time_control.h>

extern rpc_if_handle_t DNScpServer_v1_0_c_ifspec;
extern rpc_if_handle_t DNScpClerk_v1_0_c_ifspec;
extern rpc_if_handle_t time_control_v2_0_c_ifspec;

/* Operation 0: command and user id in; request (in/out) and list (in/out) optional
 * (null: not passed); *status is the server's status. */
error_status_t dnscp_server(handle_t binding, unsigned32 command, unsigned32 user, dnscp::attr *request,
                            std::vector<dnscp::entity> *list, unsigned32 *status);
error_status_t dnscp_clerk(handle_t binding, unsigned32 command, unsigned32 user, dnscp::attr *request,
                           std::vector<dnscp::entity> *list, std::vector<dnscp::entity> *list2, unsigned32 *status);

/* time_control: each operation puts the daemon's status block into *statusBlk and the
 * RPC status into *status; the out-arguments are filled only when *status is 0. */
void CreateCmd(handle_t binding, const std::int32_t *type, DtsStatusBlock *statusBlk, error_status_t *status);
void DeleteCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status);
void EnableCmd(handle_t binding, const std::int32_t *set_clock, DtsStatusBlock *statusBlk, error_status_t *status);
void DisableCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status);
void UpdateCmd(handle_t binding, const utc_t *time, DtsStatusBlock *statusBlk, error_status_t *status);
void ChangeCmd(handle_t binding, const DtsChange *change, DtsStatusBlock *statusBlk, error_status_t *status);
void SynchronizeCmd(handle_t binding, const std::int32_t *set_clock, DtsStatusBlock *statusBlk, error_status_t *status);
void AdvertiseCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status);
void UnadvertiseCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status);
void SetDefaultCmd(handle_t binding, const DtsAttrSelector *which, DtsStatusBlock *statusBlk, error_status_t *status);
void SetAttrCmd(handle_t binding, DtsAttrSetting *setting, DtsStatusBlock *statusBlk, error_status_t *status);
void ShowAttrCmd(handle_t binding, const std::int32_t *attribute, DtsAttrValue *value, DtsStatusBlock *statusBlk,
                 error_status_t *status);
void ShowAllCharsCmd(handle_t binding, DtsCharacteristics *chars, DtsStatusBlock *statusBlk, error_status_t *status);
void ShowAllStatusCmd(handle_t binding, DtsEntityStatus *entity, DtsStatusBlock *statusBlk, error_status_t *status);
void ShowAllCntrsCmd(handle_t binding, DtsCounters *counters, DtsStatusBlock *statusBlk, error_status_t *status);
/* entries has room for *maximum entries; *count of them are filled. */
void ShowLocServersCmd(handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries, std::int32_t *count,
                       std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status);
void ShowGblServersCmd(handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries, std::int32_t *count,
                       std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status);

#endif
