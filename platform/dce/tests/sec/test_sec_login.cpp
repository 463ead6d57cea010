// Logins over the fixture cell: validation outcomes, credential files, export and
// import in another process, purge, refresh.
#include "login_fixture.h"
#include "sec/login_context.h"

#include <dce/dce_clock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

using namespace logintest;
using Login = LoginCell;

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
        {"svc/web", "x", sec_rgy_object_not_found, 0, 0},              // principal without account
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

    // validation and certification in one call: certified for root and for the store's
    // owner (this test made the store)
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    ASSERT_TRUE(sec_login_setup_identity(uc("alice"), 0, &lc, &st));
    auto pw = plain("wonderland");
    boolean32 ok = sec_login_valid_and_cert_ident(lc, &pw, nullptr, nullptr, &st);
    EXPECT_TRUE(ok);
    EXPECT_EQ(st, error_status_ok);
    sec_login_net_info_t info;
    sec_login_inquire_net_info(lc, &info, &st);
    EXPECT_EQ(st, error_status_ok);
    sec_login_free_net_info(&info);
    sec_login_purge_context(&lc, &st);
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

    const std::vector<std::string> files = {file, file + ".data", file + ".nc", file + ".data.db"};
    for (const std::string &f : files) {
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

    // the session manager's form: the same reference, the rest of its 1030 bytes zero
    std::vector<idl_byte> padded(1030, 0xa5);
    sec_login_gen_export_context_np(lc, 1030, padded.data(), &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), padded.begin()));
    EXPECT_TRUE(std::all_of(padded.begin() + used, padded.end(), [](idl_byte b) { return b == 0; }));
    EXPECT_EQ(import_elsewhere(padded), 0);
    // the CGI wrapper's form: both texts, then one more NUL
    EXPECT_EQ(import_elsewhere(std::vector<idl_byte>(padded.begin(), padded.begin() + used + 1)), 0);
    // a reference without its generation id is not enough
    EXPECT_EQ(import_elsewhere(std::vector<idl_byte>(padded.begin(), padded.begin() + file.size() + 6)), 1);

    // forged references: another generation, a file outside the directory
    auto forged = buf;
    forged[forged.size() - 2] ^= 1;
    EXPECT_EQ(import_elsewhere(forged), 1);
    std::string outside = "FILE:" + creds() + "/../dcecred_0000000a";
    outside += '\0';
    outside += std::string(exported.begin() + exported.find('\0') + 1, exported.end());
    EXPECT_EQ(import_elsewhere(std::vector<idl_byte>(outside.begin(), outside.end())), 1);

    boolean32 certified = sec_login_certify_identity(lc, &st);
    EXPECT_TRUE(certified);
    EXPECT_EQ(st, error_status_ok);
    if (geteuid() == 0) {
        // any other user may not certify (whose files it may not even read)
        pid_t pid = fork();
        if (pid == 0) {
            error_status_t s2 = 0;
            bool refused = seteuid(65534) == 0 && !sec_login_certify_identity(lc, &s2) && s2 != error_status_ok;
            _exit(refused ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    sec_login_purge_context(&lc, &st);
    ASSERT_EQ(st, error_status_ok);
    for (const std::string &f : files)
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(import_elsewhere(buf), 1);
}

// Every cut and every flipped bit of an exported context is refused, and read no
// further than its length.
TEST_F(Login, DamagedReferencesDoNotImport)
{
    sec_login_handle_t lc = login("carol", "ledger");
    ASSERT_NE(lc, nullptr);
    std::vector<idl_byte> buf(1030);
    unsigned32 used, needed;
    error_status_t st;
    sec_login_gen_export_context_np(lc, 1030, buf.data(), &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);
    auto imports = [](std::vector<idl_byte> b) {
        sec_login_handle_t other = nullptr;
        error_status_t s;
        sec_login_import_context(static_cast<unsigned32>(b.size()), b.data(), &other, &s);
        bool ok = s == error_status_ok;
        sec_login_release_context(&other, &s);
        return ok;
    };
    ASSERT_TRUE(imports(std::vector<idl_byte>(buf.begin(), buf.begin() + used)));
    int accepted = 0;
    for (unsigned32 len = 0; len < used; ++len)
        accepted += imports(std::vector<idl_byte>(buf.begin(), buf.begin() + len)); // exactly len bytes
    for (unsigned32 i = 0; i < used; ++i)
        for (int bit : {0, 3, 7}) {
            auto damaged = std::vector<idl_byte>(buf.begin(), buf.begin() + used);
            damaged[i] ^= static_cast<idl_byte>(1 << bit);
            accepted += imports(damaged);
        }
    EXPECT_EQ(accepted, 0);
    sec_login_purge_context(&lc, &st);
}

// The files are the login's user's to edit once they are handed over: what they claim
// is believed only as far as the login's row in the store agrees, and the store keeps
// no secret a reader could present.
TEST_F(Login, EditedCredentialFilesProveNothing)
{
    sec_login_handle_t lc = login("carol", "ledger");
    ASSERT_NE(lc, nullptr);
    auto [cred, gen] = exported(lc);
    const std::string file = cred.substr(5);
    auto slurp = [](const std::string &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto spill = [](const std::string &p, const std::string &text) { std::ofstream(p, std::ios::trunc) << text; };
    auto replace = [](std::string text, const std::string &from, const std::string &to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // imports in this process; the expiry it was given, or 0 when refused
    auto import_expiry = [](const std::string &c, const std::string &g) -> signed32 {
        std::string b = c + '\0' + g + '\0';
        sec_login_handle_t other = nullptr;
        error_status_t s;
        sec_login_import_context(static_cast<unsigned32>(b.size()), reinterpret_cast<idl_byte *>(b.data()), &other, &s);
        if (s != error_status_ok)
            return 0;
        signed32 expiry = 0;
        sec_login_get_expiration(other, &expiry, &s);
        sec_login_release_context(&other, &s);
        return expiry;
    };
    const std::string main = slurp(file), data = slurp(file + ".data");
    const signed32 expiry = import_expiry(cred, gen);
    ASSERT_NE(expiry, 0);
    std::string other_gen = gen;
    other_gen[0] = other_gen[0] == 'a' ? 'b' : 'a';

    struct {
        const char *what;
        std::string main, data, gen;
    } edits[] = {
        {"another principal", replace(main, "carol\n", "alice\n"), data, gen},
        {"another cell", replace(main, "/.../test.cell\n", "/.../other.cell\n"), data, gen},
        {"another generation, sent as the file says", replace(main, gen, other_gen), data, other_gen},
        {"certified", main, replace(data, "validated", "certified"), gen},
        {"another principal, certified", replace(main, "carol\n", "alice\n"), replace(data, "validated", "certified"),
         gen},
    };
    for (const auto &e : edits) {
        spill(file, e.main);
        spill(file + ".data", e.data);
        EXPECT_EQ(import_expiry(cred, e.gen), 0) << e.what;
    }
    // a later expiry is no use: the store's stands
    spill(file, main);
    spill(file + ".data", replace(data, std::to_string(expiry), std::to_string(expiry + 100000)));
    EXPECT_EQ(import_expiry(cred, gen), expiry);
    spill(file + ".data", data);
    EXPECT_EQ(import_expiry(cred, gen), expiry) << "the files as the login made them";

    // a process that takes a forged file for its own login cannot make the store agree
    spill(file, replace(main, "carol\n", "alice\n"));
    sec_login_context *taken = dce_login::context_from_files(file, "");
    ASSERT_NE(taken, nullptr);
    error_status_t st;
    sec_login_handle_t h = taken;
    EXPECT_FALSE(sec_login_certify_identity(h, &st));
    sec_login_release_context(&h, &st);
    spill(file, main);
    EXPECT_EQ(import_expiry(cred, gen), expiry);

    const std::string store = slurp(local.dir() + "/var/dcecell.db") + slurp(local.dir() + "/var/dcecell.db-wal");
    EXPECT_EQ(store.find(gen), std::string::npos) << "the store keeps a digest of the secret, not the secret";

    // purged: the row goes with the files
    sec_login_purge_context(&lc, &st);
    EXPECT_EQ(import_expiry(cred, gen), 0);
}

// The credential directory must be a real directory that nobody else can write to:
// otherwise another user could plant or swap the files a login writes.
TEST_F(Login, UnsafeCredentialDirectoryIsRefused)
{
    std::filesystem::create_directories(local.dir() + "/var/security");
    std::string elsewhere = local.dir() + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"link", [&] { std::filesystem::create_directory_symlink(elsewhere, creds()); }},
        {"group-writable",
         [&] {
             std::filesystem::create_directory(creds());
             chmod(creds().c_str(), 0775);
         }},
    };
    for (auto &c : cases) {
        std::filesystem::remove_all(creds());
        c.make();
        sec_login_handle_t lc = nullptr;
        error_status_t st;
        ASSERT_TRUE(sec_login_setup_identity(uc("alice"), 0, &lc, &st));
        auto pw = plain("wonderland");
        EXPECT_FALSE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) << c.what;
        EXPECT_EQ(st, sec_login_s_context_invalid) << c.what;
        sec_login_release_context(&lc, &st);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(creds())) << c.what;
    }
}

// An identity runs out at its expiry: the context then answers "ticket expired" until
// it is refreshed. Refresh reads the account again, so an account removed since the
// login is refused.
TEST_F(Login, ExpiredIdentityUntilRefreshed)
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    ASSERT_TRUE(sec_login_setup_identity(uc("alice"), 0, &lc, &st));
    sec_login_tkt_info_t one_second{0, 0, 0, 1};
    sec_login_tkt_request_options(lc, &one_second, &st);
    ASSERT_EQ(st, error_status_ok);
    auto pw = plain("wonderland");
    // read on the clock the runtime uses: time() is a coarse clock that may still show
    // the second before the one the validation saw
    const time_t before = dce_clock_time();
    ASSERT_TRUE(sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st));
    const time_t after = dce_clock_time();
    signed32 first = 0, second = 0;
    sec_login_get_expiration(lc, &first, &st);
    EXPECT_GE(first, before + 1);
    EXPECT_LE(first, after + 1);

    sec_login_passwd_t entry = nullptr;
    for (int i = 0; i < 300; ++i) {
        sec_login_get_pwent(lc, &entry, &st);
        if (st == rpc_s_auth_tkt_expired)
            break;
        usleep(10000);
    }
    EXPECT_EQ(st, rpc_s_auth_tkt_expired);
    sec_login_net_info_t info;
    sec_login_inquire_net_info(lc, &info, &st);
    EXPECT_EQ(st, rpc_s_auth_tkt_expired);
    unsigned32 used, needed;
    sec_login_export_context(lc, 0, nullptr, &used, &needed, &st);
    EXPECT_EQ(st, rpc_s_auth_tkt_expired);

    // files given to the login's user stay theirs when the identity is renewed
    char name[32];
    std::snprintf(name, sizeof name, "/dcecred_%08x.data", sec_login_inq_pag(lc, &st));
    std::string data = creds() + name;
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
    }

    sec_login_tkt_info_t defaults{};
    sec_login_tkt_request_options(lc, &defaults, &st);
    sec_login_refresh_identity(lc, &st);
    ASSERT_EQ(st, error_status_ok);
    struct stat sb {};
    ASSERT_EQ(lstat(data.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_uid, as_root ? 65534u : geteuid());
    sec_login_get_expiration(lc, &second, &st);
    EXPECT_GE(second, std::time(nullptr) + 10 * 3600 - 5);
    sec_login_get_pwent(lc, &entry, &st);
    EXPECT_NE(st, rpc_s_auth_tkt_expired);
    // another process sees the new expiry through the files
    auto [cred, gen] = exported(lc);
    std::string buf = cred + '\0' + gen + '\0';
    sec_login_handle_t other = nullptr;
    sec_login_import_context(static_cast<unsigned32>(buf.size()), reinterpret_cast<idl_byte *>(buf.data()), &other,
                             &st);
    ASSERT_EQ(st, error_status_ok);
    signed32 imported = 0;
    sec_login_get_expiration(other, &imported, &st);
    EXPECT_EQ(imported, second);
    sec_login_release_context(&other, &st);

    ASSERT_EQ(cell_tool({"remove", "account", "alice"}), 0);
    sec_login_refresh_identity(lc, &st);
    EXPECT_EQ(st, sec_rgy_object_not_found);
    sec_login_purge_context(&lc, &st);
}

// Processes logging in at once each get credential files of their own, and purging
// them all leaves the directory empty.
TEST_F(Login, ConcurrentProcessesGetDistinctCredentialFiles)
{
    constexpr int processes = 4, rounds = 6;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::vector<sec_login_handle_t> held;
            int bad = 0;
            for (int r = 0; r < rounds; ++r) {
                sec_login_handle_t lc = nullptr;
                error_status_t st;
                auto pw = plain("ledger");
                if (!sec_login_setup_identity(uc("carol"), 0, &lc, &st) ||
                    !sec_login_validate_identity(lc, &pw, nullptr, nullptr, &st)) {
                    ++bad;
                    continue;
                }
                unsigned32 pag = sec_login_inq_pag(lc, &st);
                if (write(fds[1], &pag, sizeof pag) != sizeof pag)
                    ++bad;
                held.push_back(lc);
            }
            for (auto &lc : held) {
                error_status_t st;
                sec_login_purge_context(&lc, &st);
            }
            _exit(bad);
        }
        children.push_back(pid);
    }
    close(fds[1]);
    std::set<unsigned32> pags;
    unsigned32 pag;
    while (read(fds[0], &pag, sizeof pag) == sizeof pag)
        pags.insert(pag);
    close(fds[0]);
    for (pid_t pid : children) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    }
    EXPECT_EQ(pags.size(), static_cast<size_t>(processes * rounds));
    EXPECT_TRUE(std::filesystem::is_empty(creds()));
}

TEST_F(Login, PasswordChangeIsSeenByTheNextLogin)
{
    peer rm({dcecell, "remove", "account", "alice"});
    rm.rest();
    ASSERT_EQ(rm.wait(), 0);
    peer add({dcecell, "add", "account", "alice", "staff", "none", "=looking-glass", "", "/home/alice", "/bin/sh",
              "1700000000", "0", "-"});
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
