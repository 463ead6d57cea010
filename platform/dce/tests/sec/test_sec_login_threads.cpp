// Many threads log in at once, each with a default context of its own over the
// process's default: every thread sees its own login, and purges leave nothing behind.
#include "login_fixture.h"

#include <atomic>
#include <latch>
#include <thread>

namespace {

using namespace logintest;
using Threads = LoginCell;

// carol's login becomes the process default before any thread starts. In each round a thread must
// then see its own pag through its thread default, and main_pag again once that default is
// removed.
TEST_F(Threads, ConcurrentLoginsKeepTheirOwnThreadDefaults)
{
    sec_login_handle_t main_login = login("carol", "ledger");
    ASSERT_NE(main_login, nullptr);
    error_status_t st;
    sec_login_pvt_set_context(main_login, &st);
    ASSERT_EQ(st, error_status_ok);
    unsigned32 main_pag = sec_login_inq_pag(main_login, &st);

    const char *users[][2] = {{"alice", "wonderland"}, {"bob", "builder"}, {"carol", "ledger"}};
    constexpr int threads = 6, rounds = 4;
    std::atomic<int> wrong{0};
    // Holds the threads back until all six have arrived, so that the first logins overlap instead
    // of running one after another.
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                // Shifts the user by thread and round: thread 4 in round 1 takes index 5 % 3 = 2,
                // which is carol, so a thread may also log in as the main login's own principal.
                auto &u = users[(t + r) % 3];
                error_status_t s;
                sec_login_handle_t lc = nullptr;
                auto pw = plain(u[1]);
                if (!sec_login_setup_identity(uc(u[0]), 0, &lc, &s) ||
                    !sec_login_validate_identity(lc, &pw, nullptr, nullptr, &s)) {
                    ++wrong;
                    continue;
                }
                idl_byte buf[1030];
                unsigned32 used, needed;
                sec_login_gen_export_context_np(lc, sizeof buf, buf, &used, &needed, &s);
                sec_login_import_set_thrdctx_np(sizeof buf, buf, &s);
                sec_login_handle_t cur = nullptr;
                sec_login_get_current_context(&cur, &s);
                // The context comes back through an export and an import, so the two are matched
                // by pag and not by handle.
                if (s != error_status_ok || sec_login_inq_pag(cur, &s) != sec_login_inq_pag(lc, &s))
                    ++wrong;
                sec_login_release_context(&cur, &s);
                sec_login_rm_default_thrdctx_np(&s);
                sec_login_get_current_context(&cur, &s);
                // Without a thread default the look-up falls back to the process default, so
                // main_login must not be purged before the threads are joined.
                if (s != error_status_ok || sec_login_inq_pag(cur, &s) != main_pag)
                    ++wrong;
                sec_login_release_context(&cur, &s);
                sec_login_purge_context(&lc, &s);
            }
        });
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // only the main login's four files are left
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(creds()), std::filesystem::directory_iterator()), 4);
    sec_login_purge_context(&main_login, &st);
    EXPECT_TRUE(std::filesystem::is_empty(creds()));
}

} // namespace
