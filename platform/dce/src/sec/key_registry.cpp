// Principal names of key tables, and keys checked against the registry.
#include "sec/key_registry.h"

#include "sec/rgy_site.h"

#include <cell/registry_keys.h>

namespace dce_sec {

// Turns a caller's principal name into its form within the local cell, and tests a DES key record
// against the registry's key for a principal. The two functions share no state. registry_key_check
// passes its principal on unchanged, so a cell prefix has to be stripped before the call.
std::string key_principal(const char *name)
{
    std::string n = name ? name : "";
    if (n.rfind("/.:/", 0) == 0)
        return n.substr(4);
    if (n.rfind("/.../", 0) == 0) {
        std::string cell = local_cell();
        // The slash is part of the comparison: with cell "/.../c", "/.../c/x" becomes "x" but
        // "/.../cd/x" stays whole. The size test keeps "/.../c/" from turning into an empty name.
        if (!cell.empty() && n.size() > cell.size() + 1 && n.compare(0, cell.size() + 1, cell + "/") == 0)
            return n.substr(cell.size() + 1);
    }
    return n;
}

error_status_t registry_key_check(const std::string &principal, const sec_passwd_rec_t &rec)
{
    if (rec.key.key_type != sec_passwd_des)
        return sec_rgy_passwd_invalid;
    KeySite site;
    error_status_t st;
    sec_rgy_site_open(nullptr, &site.h, &st);
    if (st != error_status_ok)
        return st;
    std::string err;
    bool ok =
        cell::registry_key_matches(*site.h->store, principal, rec.version_number, rec.key.tagged_union.des_key, err);
    // A non-empty err means the lookup itself failed, so it is tested before ok; otherwise an
    // outage would be reported as a wrong key.
    if (!err.empty())
        return sec_rgy_server_unavailable;
    return ok ? error_status_ok : sec_rgy_passwd_invalid;
}

} // namespace dce_sec
