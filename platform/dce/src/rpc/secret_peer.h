// Requests that carry a secret (an authenticated call's login, a password the caller
// marked with rpc_binding_set_server_user_np) go only to a port of this host that the
// right user holds: a server that ended leaves its port to whoever binds it next, and a
// caller still holding its binding would hand the secret to that process.
#pragma once

#include "rpc/internal.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <vector>

namespace dce::rpc {

// Who may take the requests of a call through b to dest.
struct secret_rule {
    bool check = false;      // false: no secret, or an address of another host
    std::vector<uid_t> uids; // one of them must hold every socket that could take them
};
secret_rule secret_rule_of(const rpc_binding_rep_s &b, const sockaddr_in &dest);

// Whether dest's port may be sent a request under rule (always, when nothing is checked).
bool may_send_secret(const secret_rule &rule, transport t, const sockaddr_in &dest);

} // namespace dce::rpc
