// What a validated context tells about its identity: privilege attributes, expiry
// dates, the account's UNIX entry and the number of its credential files.
#include "sec/login_context.h"
#include "sec/rgy_site.h"

#include <dce/rpc_fault.h>

#include <cstdlib>
#include <cstring>

namespace {

// Copies with malloc because sec_login_free_net_info releases the names with free. Null when
// memory runs out, which net_info_of checks once for all three names.
unsigned_char_p_t dup_text(const std::string &s)
{
    auto *p = static_cast<unsigned char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Points into the string without copying, so the result holds only until the string is changed or
// destroyed.
unsigned_char_p_t text_of(std::string &s) { return reinterpret_cast<unsigned_char_p_t>(s.data()); }

// UNIX ids the host can hold: 0 up to the largest signed id below the "none" value.
bool fits_host(long long id) { return id >= 0 && id < 0x7fffffff; }

// Fits a date into the signed 32-bit field: 3000000000 becomes 2147483647 and -5 becomes 0.
sec_timeval_sec_t clamp(long long t)
{
    return t > 0x7fffffff ? 0x7fffffff : t < 0 ? 0 : static_cast<sec_timeval_sec_t>(t);
}

} // namespace

namespace dce_login {

// A context that is validated but not certified still gets its full net_info, with
// sec_login_s_not_certified as the status, so the names need freeing in that case too.
void net_info_of(const sec_login_context *c, sec_login_net_info_t *net_info, error_status_t *status)
{
    std::memset(net_info, 0, sizeof *net_info);
    if (!dce_login::usable(c, status))
        return;
    cell::AccountRow a;
    // Ids, group and account expiry come from the registry at each call; only the identity's
    // expiry and certification come from the context.
    if (!dce_login::read_account(c->principal, a, status))
        return;
    sec_id_pac_t &pac = net_info->pac;
    pac.authenticated = 1;
    pac.realm.uuid = dce_sec::cell_uuid(c->cell);
    pac.realm.name = dup_text(c->cell);
    pac.principal.uuid = dce_sec::item_uuid(c->cell, cell::rgy_person, a.uid);
    pac.principal.name = dup_text(c->principal);
    pac.group.uuid = dce_sec::item_uuid(c->cell, cell::rgy_group, a.gid);
    pac.group.name = dup_text(a.group);
    net_info->acct_expiration_date = clamp(a.expires);
    net_info->passwd_expiration_date = 0;
    net_info->identity_expiration_date = clamp(c->expiration);
    if (!pac.realm.name || !pac.principal.name || !pac.group.name) {
        // Some of the names may have been copied; this frees those and leaves the structure
        // zeroed, as free accepts the null ones.
        sec_login_free_net_info(net_info);
        *status = sec_login_s_no_memory;
        return;
    }
    *status = c->certified ? error_status_ok : sec_login_s_not_certified;
}

} // namespace dce_login

extern "C" {

void sec_login_inquire_net_info(sec_login_handle_t c, sec_login_net_info_t *net_info, error_status_t *status)
{
    // Cleared here as well as in net_info_of, since a fault returns before that call and the
    // caller may still free the structure.
    std::memset(net_info, 0, sizeof *net_info);
    if (dce_fault_check("sec_login_inquire_net_info", status))
        return;
    dce_login::net_info_of(c, net_info, status);
}

void sec_login_free_net_info(sec_login_net_info_t *net_info)
{
    if (!net_info)
        return;
    std::free(net_info->pac.realm.name);
    std::free(net_info->pac.principal.name);
    std::free(net_info->pac.group.name);
    // Zeroing the pointers makes a second call on the same structure harmless.
    std::memset(net_info, 0, sizeof *net_info);
}

// The entry points into strings held by the context, so the caller must not free it, and a later
// call on the same context overwrites it.
void sec_login_get_pwent(sec_login_handle_t c, sec_login_passwd_t *pwent, error_status_t *status)
{
    *pwent = nullptr;
    if (dce_fault_check("sec_login_get_pwent", status))
        return;
    if (!dce_login::usable(c, status))
        return;
    cell::AccountRow a;
    if (!dce_login::read_account(c->principal, a, status))
        return;
    static char star[] = "*";
    c->pw_name = a.name;
    c->pw_gecos = a.gecos;
    c->pw_dir = a.home;
    c->pw_shell = a.shell;
    c->pwent = {text_of(c->pw_name),          reinterpret_cast<unsigned_char_p_t>(star),
                static_cast<signed32>(a.uid), static_cast<signed32>(a.gid),
                text_of(c->pw_gecos),         text_of(c->pw_dir),
                text_of(c->pw_shell)};
    *pwent = &c->pwent;
    // The entry is already handed out when this status is set. The range is tested first, so an id
    // such as 2147483647 is reported even for an uncertified context.
    if (!fits_host(a.uid) || !fits_host(a.gid))
        *status = sec_login_s_unix_id_out_of_range;
    else if (!c->certified)
        *status = sec_login_s_not_certified;
    else
        *status = error_status_ok;
}

unsigned32 sec_login_inq_pag(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_inq_pag", status))
        return 0;
    // An expired identity still has its number; 0 is returned only on failure, as no validated
    // context has it.
    if (!dce_login::usable(c, status, true))
        return 0;
    return c->pag;
}

void sec_login_get_expiration(sec_login_handle_t c, signed32 *identity_expiration, error_status_t *status)
{
    *identity_expiration = 0;
    if (dce_fault_check("sec_login_get_expiration", status))
        return;
    if (!dce_login::usable(c, status, true))
        return;
    *identity_expiration = clamp(c->expiration);
}

} // extern "C"

// Expired credentials also give true, so the caller has to compare expires with the clock. On
// false the outputs are left untouched.
bool dce_sec::login_identity(sec_login_handle_t c, std::string &principal, std::string &cell, long long &expires)
{
    error_status_t st;
    if (!dce_login::usable(c, &st, true))
        return false;
    principal = c->principal;
    cell = c->cell;
    expires = c->expiration;
    return true;
}
