// The state behind a dced_binding_handle_t.
#pragma once

#include <dce/dced.h>
#include <dce/sec_login.h>

struct dced_binding_s {
    dced_service_type_t service;
    rpc_binding_handle_t rpc; // to the host's dced; owned
    bool authenticated = false;
    sec_login_handle_t login = nullptr; // the caller's; NULL: the default context
};
