// Who is calling a dced service: the caller sends its exported login context, which
// the server imports (proving that the credential files exist and belong to that
// login) before it trusts the principal named in it.
#pragma once

#include <dce/nbase.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dced_caller {

struct identity {
    bool authenticated = false;
    std::string principal; // within the local cell
};

// Empty login: an unauthenticated caller. Otherwise rpc_s_ok with the principal, or
// the status that refused the context.
unsigned32 identify(const std::vector<std::uint8_t> &login, identity &who);

// Clears a buffer that held an exported login context.
void wipe(std::vector<std::uint8_t> &login);

} // namespace dced_caller
