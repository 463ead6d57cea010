// Logins over the fixture cell: validation outcomes, credential files, export and
// import in another process, purge.
#include "../rpc/peer.h"

#include <dce/sec_login.h>
#include <dce/sec_rgy.h>

#include <sys/stat.h>

#include <cstring>

namespace {

const std::string dcecell = std::string(DCEHOST_BINARY_DIR) + "/bin/dcecell";
const std::string fixture = std::string(DCEHOST_TEST_DIR) + "/tests/sec/registry.cell";

unsigned_char_p_t uc(const char *s)
{
    return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s));
}

sec_passwd_rec_t plain(const char *pw)
{
    sec_passwd_rec_t r{};
    r.key.key_type = sec_passwd_plain;
    r.key.tagged_union.plain = uc(pw);
    return r;
}

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\n";
        peer p({dcecell, "create", fixture});
        p.rest();
        ASSERT_EQ(p.wait(), 0);
    }
    std::string creds() const { return local.dir() + "/var/security/creds"; }
    temp_dcelocal local;
};

TEST_F(Login, ValidationOutcomes)
{
    struct {
        const char *who, *password;
        error_status_t setup, validate;
        boolean32 reset;
    } cases[] = {
        {"alice", "wonderland", error_status_ok, error_status_ok, 0},
        {"/.:/alice", "wonderland", error_status_ok, error_status_ok, 0},
        {"/.../test.cell/bob", "builder", error_status_ok, error_status_ok, 1}, // must change
        {"alice", "Wonderland", error_status_ok, sec_rgy_passwd_invalid, 0},
        {"alice", "", error_status_ok, sec_rgy_passwd_invalid, 0},
        {"dave", "gone", error_status_ok, sec_login_s_acct_expired, 0},
        {"dave", "wrong", error_status_ok, sec_rgy_passwd_invalid, 0}, // no hint that it exists
        {"svc/web", "x", sec_rgy_object_not_found, 0, 0},               // principal without account
        {"mallory", "x", sec_rgy_object_not_found, 0, 0},
        {"/.../other.cell/alice", "wonderland", sec_rgy_object_not_found, 0, 0},
    };
    for (auto &c : cases) {
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        boolean32 ok = sec_login_setup_identity(uc(c.who), sec_login_no_flags, &lc, &st);
        EXPECT_EQ(st, c.setup) << c.who;
        EXPECT_EQ(ok, st == error_status_ok) << c.who;
        if (!ok)
            continue;
        auto pw = plain(c.password);
        boolean32 reset = 7;
        sec_login_auth_src_t src;
        ok = sec_login_validate_identity(lc, &pw, &reset, &src, &st);
        EXPECT_EQ(st, c.validate) << c.who << " " << c.password;
        EXPECT_EQ(ok, st == error_status_ok);
        EXPECT_EQ(reset, c.reset) << c.who;
        sec_login_purge_context(&lc, &st);
        EXPECT_EQ(lc, nullptr);
    }
    // nothing is left behind by purged or refused logins
    EXPECT_TRUE(std::filesystem::is_empty(creds()));
}

TEST_F(Login, ExportedContextImportsInAnotherProcessUntilPurged)
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    ASSERT_TRUE(sec_login_setup_identity(uc("carol"), 0, &lc, &st));
    unsigned32 used, needed;
    sec_login_export_context(lc, 0, nullptr, &used, &needed, &st);
    EXPECT_EQ(st, sec_login_s_not_validated); // no credentials before validation
    auto pw = plain("ledger");
    ASSERT_TRUE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st));

    sec_login_export_context(lc, 0, nullptr, &used, &needed, &st);
    ASSERT_EQ(st, sec_login_s_buffer_too_small);
    std::vector<idl_byte> buf(needed);
    sec_login_export_context(lc, needed, buf.data(), &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);
    ASSERT_EQ(used, needed);
    std::string file(reinterpret_cast<char *>(buf.data()));
    ASSERT_EQ(file.rfind("FILE:" + creds() + "/dcecred_", 0), 0u) << file;
    file = file.substr(5);
    EXPECT_EQ(file.size(), creds().size() + 17);
    std::string exported(buf.begin(), buf.end());
    EXPECT_EQ(exported.find("ledger"), std::string::npos);

    for (const std::string &f : {file, file + ".data"}) {
        struct stat sb {};
        ASSERT_EQ(lstat(f.c_str(), &sb), 0) << f;
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << f;
    }
    struct stat db {};
    ASSERT_EQ(lstat(creds().c_str(), &db), 0);
    EXPECT_EQ(db.st_mode & 022, 0u);

    auto import_elsewhere = [](std::vector<idl_byte> b) {
        pid_t pid = fork();
        if (pid == 0) {
            sec_login_handle_t other = nullptr;
            error_status_t s;
            sec_login_import_context(static_cast<unsigned32>(b.size()), b.data(), &other, &s);
            if (s == error_status_ok)
                sec_login_release_context(&other, &s);
            _exit(s == error_status_ok ? 0 : 1);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    };
    EXPECT_EQ(import_elsewhere(buf), 0);

    // forged references: another generation, a file outside the directory
    auto forged = buf;
    forged[forged.size() - 2] ^= 1;
    EXPECT_EQ(import_elsewhere(forged), 1);
    std::string outside = "FILE:" + creds() + "/../dcecred_0000000a";
    outside += '\0';
    outside += std::string(exported.begin() + exported.find('\0') + 1, exported.end());
    EXPECT_EQ(import_elsewhere(std::vector<idl_byte>(outside.begin(), outside.end())), 1);

    boolean32 certified = sec_login_certify_identity(lc, &st);
    EXPECT_EQ(certified, geteuid() == 0);
    EXPECT_EQ(st, geteuid() == 0 ? error_status_ok : sec_login_s_privileged);

    sec_login_purge_context(&lc, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file + ".data"));
    EXPECT_EQ(import_elsewhere(buf), 1);
}

TEST_F(Login, PasswordChangeIsSeenByTheNextLogin)
{
    peer rm({dcecell, "remove", "account", "alice"});
    rm.rest();
    ASSERT_EQ(rm.wait(), 0);
    peer add({dcecell, "add", "account", "alice", "staff", "none", "=looking-glass", "", "/home/alice",
              "/bin/sh", "1700000000", "0", "-"});
    add.rest();
    ASSERT_EQ(add.wait(), 0);
    for (auto [pw, want] : {std::pair{"wonderland", sec_rgy_passwd_invalid}, {"looking-glass", error_status_ok}}) {
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        ASSERT_TRUE(sec_login_setup_identity(uc("alice"), 0, &lc, &st));
        auto rec = plain(pw);
        sec_login_validate_identity(lc, &rec, nullptr, nullptr, &st);
        EXPECT_EQ(st, want) << pw;
        sec_login_release_context(&lc, &st);
    }
}

} // namespace
