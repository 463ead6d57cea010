// A fixture cell for login tests: the registry of registry.cell in a temporary
// installation, and short ways to log in.
#pragma once

#include "../rpc/peer.h"
#include "../../../cell/tests/fixture_store.h"

#include <dce/sec_login.h>
#include <dce/sec_rgy.h>

#include <string>
#include <vector>

namespace logintest {

inline const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
inline const std::string fixture = std::string(DCEHOST_TEST_DIR) + "/tests/sec/registry.cell";
inline const std::string probe = std::string(DCEHOST_BINARY_DIR) + "/bin/sec_login_probe";

inline unsigned_char_p_t uc(const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); }

inline sec_passwd_rec_t plain(const char *pw)
{
    sec_passwd_rec_t r{};
    r.key.key_type = sec_passwd_plain;
    r.key.tagged_union.plain = uc(pw);
    return r;
}

// Runs dcecell with args; its exit code.
inline int cell_tool(std::vector<std::string> args)
{
    args.insert(args.begin(), dcecell);
    peer p(args);
    p.rest();
    return p.wait();
}

// A validated context of who, or null (with a test failure).
inline sec_login_handle_t login(const char *who, const char *password)
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    if (!sec_login_setup_identity(uc(who), sec_login_no_flags, &lc, &st)) {
        ADD_FAILURE() << "setup " << who << ": " << std::hex << st;
        return nullptr;
    }
    auto pw = plain(password);
    if (!sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) {
        ADD_FAILURE() << "validate " << who << ": " << std::hex << st;
        sec_login_purge_context(&lc, &st);
    }
    return lc;
}

// The two texts of an exported context: the credential file reference and the
// generation id.
inline std::pair<std::string, std::string> exported(sec_login_handle_t lc)
{
    std::vector<idl_byte> buf(1030);
    unsigned32 used = 0, needed = 0;
    error_status_t st;
    sec_login_export_context(lc, static_cast<unsigned32>(buf.size()), buf.data(), &used, &needed, &st);
    EXPECT_EQ(st, error_status_ok);
    std::string cred(reinterpret_cast<char *>(buf.data()));
    std::string gen(reinterpret_cast<char *>(buf.data()) + cred.size() + 1);
    return {cred, gen};
}

class LoginCell : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\n";
        ASSERT_EQ(fixture_store::create(fixture), 0);
    }
    std::string creds() const { return local.dir() + "/var/security/creds"; }
    temp_dcelocal local;
};

} // namespace logintest
