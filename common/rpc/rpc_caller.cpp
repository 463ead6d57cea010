// The authenticated principal name of an RPC caller.
#include "common/rpc_caller.h"

#include <dce/sec_login.h>

namespace dcehost {

std::string authenticated_caller_name(handle_t caller)
{
    if (caller == nullptr)
        return {};
    rpc_authz_handle_t privs = nullptr;
    unsigned32 level = 0, authn = 0, authz = 0, st;
    rpc_binding_inq_auth_client(caller, &privs, nullptr, &level, &authn, &authz, &st);
    if (st != rpc_s_ok || privs == nullptr || authn != rpc_c_authn_dce_secret)
        return {};
    // What privs points to depends on authz: here the name string itself, below a PAC, so authz is
    // tested before each cast.
    if (authz == rpc_c_authz_name)
        return static_cast<const char *>(privs);
    if (authz != rpc_c_authz_dce)
        return {};
    const auto *pac = static_cast<const sec_id_pac_t *>(privs);
    if (!pac->authenticated || pac->principal.name == nullptr || pac->realm.name == nullptr)
        return {};
    std::string name = reinterpret_cast<const char *>(pac->principal.name);
    // rfind from position 0 tests only the prefix. A name without it is taken as relative to the
    // realm: realm "/.../c" and principal "p" give "/.../c/p".
    if (name.rfind("/...", 0) != 0)
        name = std::string(reinterpret_cast<const char *>(pac->realm.name)) + "/" + name;
    return name;
}

} // namespace dcehost
