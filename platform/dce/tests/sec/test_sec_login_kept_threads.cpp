// Threads import logins at once while a login's row is removed: no import that begins
// after the removal succeeds, and the other logins' imports go on succeeding.
#include "login_fixture.h"
#include "login_rows.h"

#include <atomic>
#include <thread>

namespace {

using namespace logintest;
using KeptThreads = LoginCell;

// Four threads import two logins over and over, releasing each handle at once, while the main
// thread deletes the row of one of them. The removed flag goes up only after the delete, and a
// thread reads it before importing, so an import counted as late began after the row was gone. The
// before and after counters hold the main thread back until enough rounds have run on each side.
bool imports(const std::string &buf)
{
    std::vector<idl_byte> b(buf.begin(), buf.end());
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_import_context(static_cast<unsigned32>(b.size()), b.data(), &lc, &st);
    if (lc)
        sec_login_release_context(&lc, &st);
    return st == error_status_ok;
}

std::string buffer_of(sec_login_handle_t lc)
{
    auto [cred, gen] = exported(lc);
    return cred + '\0' + gen + '\0';
}

TEST_F(KeptThreads, ARemovedRowIsSeenByEveryThreadsNextImport)
{
    sec_login_handle_t alice = login("alice", "wonderland"), carol = login("carol", "ledger");
    ASSERT_TRUE(alice && carol);
    error_status_t st;
    const long long pag = sec_login_inq_pag(alice, &st);
    const std::string a = buffer_of(alice), c = buffer_of(carol);

    // The waits below compare with 4 * 40 = 160 rounds summed over the threads, not 40 for each.
    constexpr int threads = 4, rounds = 40;
    std::atomic<bool> removed{false}, stop{false};
    std::atomic<int> wrong{0}, before{0}, after{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (!stop.load()) {
                // Read before the import: read afterwards, it could blame an import that began and
                // succeeded before the delete. While it is false, either outcome for alice is
                // accepted, since the delete may land before the flag is set.
                bool was_removed = removed.load();
                bool ok = imports(a);
                if (was_removed && ok)
                    ++wrong;
                if (!imports(c))
                    ++wrong;
                ++(was_removed ? after : before);
            }
        });
    while (before.load() < threads * rounds)
        std::this_thread::yield();
    {
        std::string err;
        auto s = cell::Store::open_default(false, err);
        ASSERT_TRUE(s) << err;
        cell::Stmt del(*s, "DELETE FROM login WHERE pag=?");
        del.bind(1, pag);
        del.step();
        ASSERT_EQ(del.error(), "");
    }
    removed = true;
    while (after.load() < threads * rounds)
        std::this_thread::yield();
    // Set only after the second wait, or the threads could leave without a late round.
    stop = true;
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    sec_login_purge_context(&alice, &st);
    sec_login_purge_context(&carol, &st);
}

} // namespace
