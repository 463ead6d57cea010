// The interface the runtime's tests call: a hand-written stub pair like every
// interface of the suite has.
//   op 0 echo(text) -> text
//   op 1 hold(ms)   -> nothing; runs for ms, counting how many run at once
//   op 2 counters() -> holds run, most at once, echoes run
//   op 3 whoami()   -> what rpc_binding_inq_auth_client says of the caller
#pragma once

#include <dce/rpc_stub.h>

#include <string>

namespace probe {

extern rpc_if_rep_t ifspec_v1_2;                                // server: version 1.2 with its stubs
rpc_if_rep_t client_ifspec(unsigned16 major, unsigned16 minor); // client side copy

struct counters {
    unsigned holds = 0, most_at_once = 0, echoes = 0;
};

unsigned32 echo(handle_t h, const rpc_if_rep_t &ifs, const std::string &in, std::string &out);
unsigned32 hold(handle_t h, const rpc_if_rep_t &ifs, unsigned ms);
unsigned32 get_counters(handle_t h, const rpc_if_rep_t &ifs, counters &c);

struct caller {
    unsigned32 status = 0; // of rpc_binding_inq_auth_client
    std::string principal; // authz_name: the name; authz_dce: realm, principal and group names
    std::string server_princ;
    unsigned32 protect_level = 0, authn_svc = 0, authz_svc = 0;
};
unsigned32 whoami(handle_t h, const rpc_if_rep_t &ifs, caller &c);

} // namespace probe
