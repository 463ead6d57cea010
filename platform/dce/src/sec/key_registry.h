// The registry's side of key management, shared by the key-management calls and by
// logins that prove themselves with a key.
#pragma once

#include <dce/sec_login.h>
#include <dce/sec_rgy.h>

#include <string>

namespace dce_sec {

// A registry site opened by the key calls, closed when it goes.
struct KeySite {
    sec_rgy_handle_t h = nullptr;
    KeySite() = default;
    KeySite(const KeySite &) = delete;
    KeySite &operator=(const KeySite &) = delete;
    ~KeySite()
    {
        error_status_t ignored;
        if (h)
            sec_rgy_site_close(h, &ignored);
    }
};

// A principal's name as key tables and the registry hold it: within the local cell
// ("/.:/x" and "<cell>/x" become "x"); a name in another cell stays whole.
std::string key_principal(const char *name);

// Whether rec, a DES key record, holds the principal's current registry key (a
// version_number other than 0 must be the current version too): error_status_ok,
// sec_rgy_passwd_invalid, or sec_rgy_server_unavailable.
error_status_t registry_key_check(const std::string &principal, const sec_passwd_rec_t &rec);

} // namespace dce_sec
