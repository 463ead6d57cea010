// Memory of one server call: what rpc_ss_allocate hands out while a server stub runs
// is released when the call's reply has been built.
#pragma once

namespace dce::rpc {

class server_call_scope {
  public:
    server_call_scope();
    ~server_call_scope();
    server_call_scope(const server_call_scope &) = delete;
    server_call_scope &operator=(const server_call_scope &) = delete;
};

} // namespace dce::rpc
