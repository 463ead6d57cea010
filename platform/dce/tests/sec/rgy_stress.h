// One worker of the concurrency tests: logs bob in and out, and has the password
// administrator set alice's password to "<tag>-<i>", iterations times. Returns how many
// password changes succeeded; failures are written to err.
#pragma once

#include "rgy_login.h"

#include <string>

namespace rgy_test {

inline int stress(int iterations, const std::string &tag, std::string &err)
{
    error_status_t st;
    sec_login_handle_t admin = login("admin", "adminpw", &st);
    if (!admin) {
        err = "admin login: " + std::to_string(st);
        return 0;
    }
    int changed = 0;
    for (int i = 0; i < iterations; ++i) {
        sec_login_handle_t bob = login("bob", "builder", &st);
        if (!bob) {
            err += "bob login: " + std::to_string(st) + "\n";
            continue;
        }
        sec_login_purge_context(&bob, &st);
        st = change_password(admin, "adminpw", "alice", tag + "-" + std::to_string(i));
        if (st == error_status_ok)
            ++changed;
        else
            err += "change: " + std::to_string(st) + "\n";
    }
    sec_login_purge_context(&admin, &st);
    return changed;
}

} // namespace rgy_test
