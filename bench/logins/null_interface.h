// The interface the RPC benchmarks' servers offer: one operation that takes nothing and
// answers nothing, so that a call's cost is the runtime's alone.
#pragma once

#include <dce/rpc_stub.h>

namespace bench_null {

inline unsigned32 null_op(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return call->in_len ? rpc_s_bad_pkt : rpc_s_ok;
}

inline const rpc_ss_server_op_t ops[] = {null_op};

// The interface under the given uuid, version 1.
inline rpc_if_rep_t interface(const char *uuid)
{
    rpc_if_rep_t i{};
    i.ifspec_vers = 1;
    i.opcount = 1;
    i.vers = 1;
    unsigned32 st;
    uuid_from_string((const unsigned_char_t *)uuid, &i.id, &st);
    i.name = "null";
    i.server_ops = ops;
    return i;
}

} // namespace bench_null
