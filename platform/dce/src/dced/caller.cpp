// The identity of a dced service's caller, from its exported login context.
#include "dced/caller.h"

#include <dce/sec_login.h>

#include <string.h>

namespace dced_caller {

unsigned32 identify(const std::vector<std::uint8_t> &login, identity &who)
{
    who = {};
    if (login.empty())
        return error_status_ok;
    std::vector<std::uint8_t> copy = login;
    sec_login_handle_t ctx = nullptr;
    error_status_t st;
    sec_login_import_context(static_cast<unsigned32>(copy.size()), copy.data(), &ctx, &st);
    wipe(copy);
    if (st != error_status_ok)
        return st;
    who.authenticated = true;
    error_status_t ignored;
    sec_login_release_context(&ctx, &ignored);
    return st;
}

void wipe(std::vector<std::uint8_t> &login)
{
    if (!login.empty())
        explicit_bzero(login.data(), login.size());
    login.clear();
}

} // namespace dced_caller
