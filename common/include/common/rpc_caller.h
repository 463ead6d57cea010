// Who is calling: the servers of the suite admit a call only from one principal.
#pragma once

#include <dce/rpc.h>

#include <string>

namespace dcehost {

// The global name (/.../<cell>/<principal>) under which `caller` authenticated with the
// cell's shared-secret protocol, from its name-based or PAC authorization; an empty string
// for an unauthenticated caller, another protocol or a PAC that is not authenticated.
std::string authenticated_caller_name(handle_t caller);

} // namespace dcehost
