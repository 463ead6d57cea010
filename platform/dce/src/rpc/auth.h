// Authenticated calls. A client binding with authentication sends, in front of the
// stub's body of every request, the authentication block:
//
//   auth = authn_svc:u32 authz_svc:u32 protect_level:u32 login_len:u32 login
//
// where login is the caller's exported login context (the credential file reference
// and its generation id; no key or password). The header's flag_auth says it is there.
// The server imports the context, which proves that the credential files of that login
// exist on this host and are the ones the caller holds, before it names the caller.
#pragma once

#include <dce/rpc.h>
#include <dce/sec_login.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dce::rpc {

constexpr std::uint16_t flag_auth = 1;
// An exported context is a path and an id: far below this.
constexpr std::size_t max_login = 4096;

// Who called, as a server binding holds it for rpc_binding_inq_auth_client.
struct caller_auth {
    unsigned32 authn_svc = 0, authz_svc = 0, protect_level = 0;
    std::string principal; // global name: /.../<cell>/<principal>
    bool has_pac = false;
    sec_id_pac_t pac{}; // with authz_dce
    caller_auth() = default;
    caller_auth(const caller_auth &) = delete;
    caller_auth &operator=(const caller_auth &) = delete;
    ~caller_auth();
};

// The levels and services a binding may ask for, defaults resolved; rpc_s_ok or why not.
unsigned32 resolve_auth(unsigned32 &protect_level, unsigned32 &authn_svc, unsigned32 authz_svc);

// Appends the authentication block of a call through a binding with authentication set
// (identity: its login context, or null for the current one); rpc_s_ok or the status of
// a login that cannot be sent (not validated, purged, expired, none current).
unsigned32 append_auth_block(sec_login_handle_t identity, unsigned32 authn_svc, unsigned32 authz_svc,
                             unsigned32 protect_level, std::vector<std::uint8_t> &out);

// Reads the block at the front of a request body; on rpc_s_ok *used is its size and who
// names the caller. rpc_s_bad_pkt for a block that does not parse; the import's status
// for a login that is forged, purged or expired.
unsigned32 read_auth_block(const std::uint8_t *body, std::size_t len, std::size_t *used,
                           std::shared_ptr<caller_auth> &who);

} // namespace dce::rpc
