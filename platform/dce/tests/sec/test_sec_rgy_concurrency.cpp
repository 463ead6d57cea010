// Several processes, and several threads of one process, logging in and changing one
// password at once: no change is lost (each counts in the password version), and the
// last one written is the password that logs in.
#include "rgy_fixture.h"
#include "rgy_stress.h"

#include <dirent.h>

#include <thread>

namespace {

using namespace rgy_test;

const std::string stress_program = std::string(DCEHOST_BINARY_DIR) + "/tests/rgy_stress";
constexpr int workers = 4;
constexpr int iterations = 6;

class Concurrency : public Cell {
  protected:
    Concurrency() : Cell({"registry.cell", "accounts.cell"}) {}

    // alice's password version, and which of the tags' passwords is hers now
    void expect_every_change_kept(const std::vector<std::string> &tags)
    {
        sec_rgy_login_name_t k{};
        std::strcpy(reinterpret_cast<char *>(k.pname), "alice");
        sec_rgy_cursor_t cur;
        sec_rgy_cursor_reset(&cur);
        sec_rgy_acct_user_t user;
        error_status_t st;
        sec_rgy_acct_lookup(h, &k, &cur, nullptr, nullptr, nullptr, nullptr, &user, nullptr, &st);
        ASSERT_EQ(st, error_status_ok);
        EXPECT_EQ(user.passwd_version, 1u + workers * iterations);
        // the password that logs in is the last one some worker set
        int matching = 0;
        for (const auto &t : tags) {
            sec_login_handle_t c = login("alice", (t + "-" + std::to_string(iterations - 1)).c_str(), &st);
            if (c) {
                ++matching;
                sec_login_purge_context(&c, &st);
            }
        }
        EXPECT_EQ(matching, 1);
        // every login was purged: no credential files are left behind
        int left = 0;
        if (DIR *d = opendir((local.dir() + "/var/security/creds").c_str())) {
            while (dirent *e = readdir(d))
                left += std::string(e->d_name).rfind("dcecred_", 0) == 0;
            closedir(d);
        }
        EXPECT_EQ(left, 0);
    }
};

TEST_F(Concurrency, ProcessesChangingOnePasswordLoseNoUpdate)
{
    std::vector<std::unique_ptr<peer>> procs;
    std::vector<std::string> tags;
    for (int i = 0; i < workers; ++i) {
        tags.push_back("proc" + std::to_string(i));
        procs.push_back(
            std::make_unique<peer>(std::vector<std::string>{stress_program, std::to_string(iterations), tags.back()}));
    }
    for (auto &p : procs) {
        EXPECT_EQ(p->line(60000), "changed " + std::to_string(iterations));
        EXPECT_EQ(p->wait(), 0);
    }
    expect_every_change_kept(tags);
}

TEST_F(Concurrency, ThreadsChangingOnePasswordLoseNoUpdate)
{
    std::vector<std::thread> threads;
    std::vector<std::string> tags, errors(workers);
    std::vector<int> changed(workers);
    for (int i = 0; i < workers; ++i)
        tags.push_back("thread" + std::to_string(i));
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([&, i] { changed[i] = stress(iterations, tags[i], errors[i]); });
    // meanwhile one handle shared by two more threads walks the accounts
    std::vector<std::thread> readers;
    std::vector<int> walked(2);
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            for (int round = 0; round < iterations; ++round) {
                sec_rgy_cursor_t cur;
                sec_rgy_cursor_reset(&cur);
                sec_rgy_login_name_t k{}, n;
                error_status_t st;
                do
                    sec_rgy_acct_lookup(h, &k, &cur, &n, nullptr, nullptr, nullptr, nullptr, nullptr, &st);
                while (st == error_status_ok && ++walked[r]);
            }
        });
    for (auto &t : threads)
        t.join();
    for (auto &t : readers)
        t.join();
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(changed[i], iterations) << tags[i];
        EXPECT_EQ(errors[i], "") << tags[i];
    }
    EXPECT_EQ(walked[0], 6 * iterations);
    EXPECT_EQ(walked[1], 6 * iterations);
    expect_every_change_kept(tags);
}

} // namespace
