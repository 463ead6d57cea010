// Fault-table lookup for the runtime's own calls.
#pragma once

#include <dce/rpc_fault.h>

#include <string>

namespace dce::fault {

inline bool check(const char *call, unsigned32 *status) { return dce_fault_check(call, status) != 0; }
// The same, for a caller that has looked up the installation's store already
// (cell::default_path()): DCELOCAL is looked up once per call, not once per step.
bool check_at(const char *call, const std::string &store_path, unsigned32 *status);

} // namespace dce::fault
