// Key management over a real cell and real key-table files: registry key records,
// table entries by principal and version, key changes, and the key-change loop.
#include "key_fixture.h"

#include <dce/dce_clock.h>

#include <sys/wait.h>

#include <filesystem>
#include <sstream>

namespace keytest {
namespace {

std::string hex(const std::string &bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += {d[c >> 4], d[c & 15]};
    return out;
}

unsigned32 registry_version(const char *who)
{
    unsigned32 current = 99, next = 99;
    error_status_t st;
    sec_key_mgmt_get_next_kvno(secret, nullptr, uc(who), nullptr, &current, &next, &st);
    EXPECT_EQ(st, error_status_ok) << who;
    return current;
}

TEST_F(Keys, KeyRecordsHoldOnlyHashes)
{
    std::string dump;
    ASSERT_EQ(run({"dump"}, &dump), 0);
    EXPECT_NE(dump.find("key svc/web 3 pbkdf2-sha256$"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" 1700000000 0\n"), std::string::npos);
    EXPECT_EQ(dump.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(dump.find("fedcba9876543210"), std::string::npos);

    const std::vector<std::vector<std::string>> bad{
        {"nobody", "1", "=0123456789abcdef", "0", "0"}, // no such principal
        {"nokey", "0", "=0123456789abcdef", "0", "0"},  // versions are 1 to 255
        {"nokey", "256", "=0123456789abcdef", "0", "0"},
        {"nokey", "1", "=0123456789abcd", "0", "0"}, // 8 bytes exactly
        {"nokey", "1", "=0123456789abcdeg", "0", "0"},
        {"nokey", "1", "0123456789abcdef", "0", "0"}, // clear key without "="
        {"nokey", "1", "pbkdf2-sha256$10$short$abc", "0", "0"},
        {"nokey", "1", "=0123456789abcdef", "-5", "0"},
        {"nokey", "1", "=0123456789abcdef", "0"},
        {"svc/web", "1", "=0123456789abcdef", "0", "0"}, // one key per principal
    };
    for (const auto &words : bad) {
        std::vector<std::string> args{"add", "key"};
        args.insert(args.end(), words.begin(), words.end());
        EXPECT_NE(run(args), 0) << words[0] << " " << words[1] << " " << words[2];
    }
    // a dumped record loads back as it was
    std::string record = dump.substr(dump.find("key svc/web"));
    record = record.substr(0, record.find('\n') + 1);
    std::istringstream line(record);
    std::vector<std::string> args{"add"};
    for (int i = 0; i < 6; ++i)
        args.emplace_back(), line >> args.back();
    ASSERT_EQ(run({"remove", "key", "svc/web"}), 0);
    ASSERT_EQ(run(args), 0);
    std::string again;
    ASSERT_EQ(run({"dump"}, &again), 0);
    EXPECT_NE(again.find(record), std::string::npos) << record;
}

TEST_F(Keys, TableEntriesByPrincipalAndVersion)
{
    set_key(file_arg(), "svc/web", 2, idms_key);
    set_key(file_arg(), "/.:/svc/web", 3, web_key);
    set_key(tab(), "/.../test.cell/hosts/h1/idms-server", 1, idms_key); // a plain path names a table too

    std::string key;
    unsigned32 version = 0;
    struct {
        const char *who;
        unsigned32 ask, version;
        const unsigned char *key;
    } found[] = {
        {"svc/web", 0, 3, web_key}, // the newest
        {"/.../test.cell/svc/web", 3, 3, web_key},
        {"/.:/svc/web", 2, 2, idms_key},
        {"hosts/h1/idms-server", 0, 1, idms_key},
    };
    for (auto &f : found) {
        ASSERT_EQ(get_key(file_arg(), f.who, f.ask, &key, &version), error_status_ok) << f.who;
        EXPECT_EQ(version, f.version) << f.who;
        EXPECT_EQ(key, std::string(reinterpret_cast<const char *>(f.key), 8)) << f.who;
    }
    EXPECT_EQ(get_key(file_arg(), "svc/web", 9), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(get_key(file_arg(), "/.../other.cell/svc/web", 0), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(get_key(file_arg(), "nokey", 0), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(get_key(file_arg("missing.tab"), "svc/web", 0), sec_key_mgmt_e_ktfile_access);
    EXPECT_EQ(get_key("WRFILE:" + tab(), "svc/web", 0), sec_key_mgmt_e_ktname_invalid);

    // rewriting a version replaces its key and makes it the newest entry
    set_key(file_arg(), "svc/web", 2, web_key);
    ASSERT_EQ(get_key(file_arg(), "svc/web", 0, &key, &version), error_status_ok);
    EXPECT_EQ(version, 2u);

    // written whole: one file, owner only, no temporary left beside it
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(local.dir() + "/tabs"))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"server.tab"});
    struct stat sb {};
    ASSERT_EQ(stat(tab().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // the host's default table
    void *none = nullptr;
    auto rec = des(web_key);
    error_status_t st;
    sec_key_mgmt_set_key(secret, none, uc("svc/web"), 3, &rec, &st);
    ASSERT_EQ(st, error_status_ok);
    std::string def = local.dir() + "/krb5/v5srvtab";
    ASSERT_EQ(stat(def.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    sec_key_mgmt_get_key(secret, none, uc("svc/web"), 0, &none, &st);
    EXPECT_EQ(st, error_status_ok);
    sec_key_mgmt_free_key(none, &st);

    // only secret-key authentication and DES keys
    sec_key_mgmt_set_key(rpc_c_authn_none, nullptr, uc("svc/web"), 3, &rec, &st);
    EXPECT_EQ(st, sec_key_mgmt_e_authn_invalid);
    sec_passwd_type_t plain_type = sec_passwd_plain;
    sec_key_mgmt_gen_rand_key(secret, nullptr, uc("svc/web"), &plain_type, 4, &none, &st);
    EXPECT_EQ(st, sec_key_mgmt_e_key_unsupported);
}

TEST_F(Keys, ChangeKeyMovesRegistryAndTable)
{
    set_key(file_arg(), "svc/web", 3, web_key);
    unsigned32 current = 0, next = 0;
    error_status_t st;
    struct {
        const char *who;
        error_status_t st;
        unsigned32 current, next;
    } versions[] = {
        {"svc/web", error_status_ok, 3, 4},
        {"nokey", error_status_ok, 0, 1},
        {"nobody", sec_rgy_object_not_found, 0, 0},
    };
    for (auto &v : versions) {
        sec_key_mgmt_get_next_kvno(secret, nullptr, uc(v.who), nullptr, &current, &next, &st);
        EXPECT_EQ(st, v.st) << v.who;
        EXPECT_EQ(current, v.current) << v.who;
        EXPECT_EQ(next, v.next) << v.who;
    }

    void *k1 = nullptr, *k2 = nullptr;
    sec_key_mgmt_gen_rand_key(secret, nullptr, uc("svc/web"), nullptr, 4, &k1, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_key_mgmt_gen_rand_key(secret, nullptr, uc("svc/web"), nullptr, 4, &k2, &st);
    ASSERT_EQ(st, error_status_ok);
    auto *r1 = static_cast<sec_passwd_rec_t *>(k1);
    std::string rand1(reinterpret_cast<char *>(r1->key.tagged_union.des_key), 8);
    EXPECT_EQ(r1->version_number, 4u);
    EXPECT_NE(rand1,
              std::string(reinterpret_cast<char *>(static_cast<sec_passwd_rec_t *>(k2)->key.tagged_union.des_key), 8));
    for (unsigned char b : rand1)
        EXPECT_EQ(__builtin_popcount(b) % 2, 1) << "DES keys have odd parity";
    sec_key_mgmt_free_key(k2, &st);

    sec_timeval_period_t gc = -1;
    sec_key_mgmt_change_key(secret, const_cast<char *>(file_arg().c_str()), uc("svc/web"), 0, k1, &gc, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(gc, 0);
    sec_key_mgmt_free_key(k1, &st);
    EXPECT_EQ(registry_version("svc/web"), 4u);
    std::string key;
    unsigned32 version;
    ASSERT_EQ(get_key(file_arg(), "svc/web", 0, &key, &version), error_status_ok);
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(key, rand1);
    EXPECT_EQ(get_key(file_arg(), "svc/web", 3), error_status_ok); // kept for tickets already out

    // a key from a password; the version before the last one leaves the table
    unsigned char pw[] = "s3rv1ce";
    sec_passwd_rec_t plain{};
    plain.key.key_type = sec_passwd_plain;
    plain.key.tagged_union.plain = pw;
    sec_key_mgmt_change_key(secret, const_cast<char *>(file_arg().c_str()), uc("/.:/svc/web"), 5, &plain, &gc, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(registry_version("svc/web"), 5u);
    EXPECT_EQ(get_key(file_arg(), "svc/web", 3), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(get_key(file_arg(), "svc/web", 4), error_status_ok);
    ASSERT_EQ(get_key(file_arg(), "svc/web", 5, &key), error_status_ok);
    EXPECT_EQ(std::string(slurp(tab())).find("s3rv1ce"), std::string::npos);

    // the current version is not taken twice; the table is left as it was
    std::string before = slurp(tab());
    sec_key_mgmt_change_key(secret, const_cast<char *>(file_arg().c_str()), uc("svc/web"), 5, &plain, &gc, &st);
    EXPECT_EQ(st, sec_key_mgmt_e_key_version_ex);
    EXPECT_EQ(slurp(tab()), before);

    std::string dump;
    ASSERT_EQ(run({"dump"}, &dump), 0);
    EXPECT_NE(dump.find("key svc/web 5 pbkdf2-sha256$"), std::string::npos);
    EXPECT_EQ(dump.find(hex(key)), std::string::npos);
    EXPECT_EQ(dump.find(hex(rand1)), std::string::npos);
}

TEST_F(Keys, ConcurrentKeyChangesTakeTurns)
{
    // processes changing one principal's key through one table each take a version of
    // their own, and the table ends with the last two
    set_key(file_arg(), "svc/web", 3, web_key);
    constexpr int processes = 3, changes = 4;
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < changes; ++i) {
                void *k = nullptr;
                error_status_t st;
                sec_key_mgmt_gen_rand_key(secret, nullptr, uc("svc/web"), nullptr, 0, &k, &st);
                sec_timeval_period_t gc;
                if (st == error_status_ok)
                    sec_key_mgmt_change_key(secret, const_cast<char *>(file_arg().c_str()), uc("svc/web"), 0, k, &gc,
                                            &st);
                error_status_t ignored;
                sec_key_mgmt_free_key(k, &ignored);
                failed += st != error_status_ok;
            }
            _exit(failed);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "failed changes: " << WEXITSTATUS(ws);
    }
    const unsigned32 last = 3 + processes * changes;
    EXPECT_EQ(registry_version("svc/web"), last);
    unsigned32 version = 0;
    EXPECT_EQ(get_key(file_arg(), "svc/web", 0, nullptr, &version), error_status_ok);
    EXPECT_EQ(version, last);
    EXPECT_EQ(get_key(file_arg(), "svc/web", last - 1), error_status_ok);
    EXPECT_EQ(get_key(file_arg(), "svc/web", last - 2), sec_key_mgmt_e_key_unavailable);
}

// manage_key running in a child process until it returns or is stopped.
class Manager {
  public:
    // scale: how much faster than real time the suite clock runs in the child
    Manager(const std::string &table, const char *who, double scale = 1000)
    {
        if (pipe(fds_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dce_clock_set_scale(scale);
            error_status_t st = 0;
            sec_key_mgmt_manage_key(secret, const_cast<char *>(table.c_str()), uc(who), &st);
            ssize_t n = write(fds_[1], &st, sizeof st);
            _exit(n == sizeof st ? 0 : 1);
        }
        close(fds_[1]);
    }
    ~Manager()
    {
        close(fds_[0]);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // its status, or 0 when it did not return in time
    error_status_t result(int timeout_ms)
    {
        error_status_t st = 0;
        pollfd p{fds_[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1 || read(fds_[0], &st, sizeof st) != sizeof st)
            st = 0;
        return st;
    }

  private:
    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(Keys, ManageKeyReplacesKeysBeforeTheyRunOut)
{
    // the idms key lives a minute and is long overdue: it is changed at once, then
    // whenever it has aged 54 seconds, which at this scale is 540 ms
    set_key(file_arg(), "hosts/h1/idms-server", 1, idms_key);
    using clock = std::chrono::steady_clock;
    const auto aged = std::chrono::milliseconds(540);
    auto started = clock::now();
    Manager m(file_arg(), "hosts/h1/idms-server", 100);
    unsigned32 reached = 1;
    while ((reached < 3 || clock::now() < started + 2 * aged) && clock::now() < started + std::chrono::seconds(30)) {
        usleep(5000);
        reached = registry_version("hosts/h1/idms-server");
    }
    auto took = clock::now() - started;
    ASSERT_GE(reached, 3u) << "no key changes";
    // no more changes than the key's ageing allows
    EXPECT_LE(static_cast<long>(reached), 2 + static_cast<long>(took / aged))
        << "changed without waiting for the key to age";

    // a failing change ends the loop with its status
    ASSERT_EQ(run({"add", "fault", "sec_key_mgmt_change_key", "all", "0x17122155", "0"}), 0);
    EXPECT_EQ(m.result(20000), sec_key_mgmt_e_ktfile_access);
    ASSERT_EQ(run({"remove", "fault", "sec_key_mgmt_change_key"}), 0);

    // the table holds the registry's version and the one before it
    unsigned32 current = registry_version("hosts/h1/idms-server"), version = 0;
    EXPECT_EQ(get_key(file_arg(), "hosts/h1/idms-server", 0, nullptr, &version), error_status_ok);
    EXPECT_EQ(version, current);
    EXPECT_EQ(get_key(file_arg(), "hosts/h1/idms-server", current - 1), error_status_ok);
    EXPECT_EQ(get_key(file_arg(), "hosts/h1/idms-server", current - 2), sec_key_mgmt_e_key_unavailable);

    // nothing to manage: no table, a table without the current key, no registry key
    EXPECT_EQ(Manager(file_arg("other.tab"), "hosts/h1/idms-server").result(5000), sec_key_mgmt_e_ktfile_access);
    set_key(file_arg("other.tab"), "hosts/h1/idms-server", 1, idms_key);
    EXPECT_EQ(Manager(file_arg("other.tab"), "hosts/h1/idms-server").result(5000), sec_key_mgmt_e_key_unavailable);
    EXPECT_EQ(Manager(file_arg(), "nokey").result(5000), sec_key_mgmt_e_no_registry_key);
}

} // namespace
} // namespace keytest
