// Fault-table lookup for the runtime's own calls.
#pragma once

#include <dce/rpc_fault.h>

namespace dce::fault {

inline bool check(const char *call, unsigned32 *status) { return dce_fault_check(call, status) != 0; }

} // namespace dce::fault
