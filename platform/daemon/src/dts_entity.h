// The DTS entity of the stand-in dtsd, as its management commands see it: it exists
// and is on when the daemon starts; CreateCmd, DeleteCmd, EnableCmd and DisableCmd
// move it between existing, off and on; SynchronizeCmd records a synchronization;
// attributes set over the interface stand in front of the cell store's until they are
// set back to their default. The host's clock is never set on request.
#pragma once

#include <dce/time_control.h>

namespace daemon_standin::dts_entity {

// The status a command on the entity gets when the entity does not exist (0 when it does).
std::uint32_t missing();
// The value set over the interface for the attribute, when one was.
bool set_value(std::int32_t attribute, DtsAttrValue &value);
// Whether AdvertiseCmd made the server known to the cell.
bool advertised();
// The epoch ChangeCmd gave.
std::int32_t epoch();

// The operations 0 to 10 and 13 of time_control.
unsigned32 op_create(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_delete(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_enable(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_disable(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_update(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_change(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_synchronize(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_advertise(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_unadvertise(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_set_default(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_set_attr(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);
unsigned32 op_show_status(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t);

} // namespace daemon_standin::dts_entity
