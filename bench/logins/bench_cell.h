// An installation for benchmarks that log in: a store with a one-account registry under
// the directory DCELOCAL names, and a validated login of that account.
#pragma once

#include <cell/store.h>
#include <dce/sec_login.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench_cell {

inline const char *const user = "bench", *const password = "bench-password";

// The store and cell name of an installation at dir (DCELOCAL must name it).
inline bool make(const std::string &dir, std::string &err)
{
    std::ofstream(dir + "/dce_cf.db") << "cellname /.../bench.cell\n";
    auto s = cell::Store::open(dir + "/var/dcecell.db", true, err);
    if (!s)
        return false;
    std::istringstream fixture("principal bench 1001\n"
                               "group staff 100\n"
                               "org none 12\n"
                               "member staff bench\n"
                               "account bench staff none =bench-password \"\" /tmp /bin/sh 0 0 -\n");
    err = cell::load_fixture(*s, fixture, "bench fixture");
    return err.empty();
}

// A validated login of the benchmark's account, or null.
inline sec_login_handle_t login()
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(password));
    if (!sec_login_setup_identity(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(user)), 0, &lc, &st))
        return nullptr;
    if (!sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) {
        sec_login_purge_context(&lc, &st);
        return nullptr;
    }
    return lc;
}

} // namespace bench_cell
