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
    // the account's entry comes with these statuses too: the login itself is sound
    sec_login_passwd_t pw = nullptr;
    sec_login_get_pwent(ctx, &pw, &st);
    if ((st == error_status_ok || st == sec_login_s_not_certified || st == sec_login_s_unix_id_out_of_range) && pw &&
        pw->pw_name) {
        who.authenticated = true;
        who.principal = reinterpret_cast<const char *>(pw->pw_name);
        st = error_status_ok;
    }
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
