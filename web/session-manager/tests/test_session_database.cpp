// The session database: handles, reuse of a live session, ending the login on delete,
// the expiry rule, expiry passes and the hourly cleanup thread. The database is
// process-wide state made once per process, so every case runs in its own child.
#include <web/session_database.h>

#include <dce/dce_clock.h>

#include "web_test_support.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using webtest::run_in_child;

namespace {

std::mutex purged_lock;
std::multiset<void *> purged;

void record_purge(void **context, error_status_t *status)
{
    std::lock_guard<std::mutex> g(purged_lock);
    purged.insert(*context);
    *context = nullptr;
    *status = 0;
}

std::size_t purge_count(void *context)
{
    std::lock_guard<std::mutex> g(purged_lock);
    return purged.count(context);
}

void start_database()
{
    set_session_purge_function(record_purge);
    initialize_database();
}

// A session made and released, with a fake login context standing for its login.
session *make_session(const char *user, const char *password, std::uintptr_t context = 0)
{
    session *s = add_session(user, password);
    if (s != nullptr) {
        s->login_context = reinterpret_cast<void *>(context);
        release_session(s);
    }
    return s;
}

bool present(const char *user, const char *password)
{
    session *s = find_session(user, password);
    if (s != nullptr)
        release_session(s);
    return s != nullptr;
}

template <class F>
auto under_lock(hash_table *t, F f)
{
    pthread_mutex_lock(&t->lock);
    auto v = f();
    pthread_mutex_unlock(&t->lock);
    return v;
}

// Up to 30 s by default: the states waited for come in milliseconds, but a loaded machine
// (under ThreadSanitizer) may take seconds to run the threads that reach them.
template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit = 30000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(SessionDatabase, HandlesCountFromTenThousandAndAreReused)
{
    run_in_child([] {
        start_database();
        session *first = make_session("alice", "pw1");
        session *second = make_session("bob", "pw2");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->handle, 10000u);
        EXPECT_EQ(second->handle, 10001u);
        EXPECT_STREQ(first->key, "5:alice pw1");
        EXPECT_EQ(first->credential_number, -1);

        delete_session(find_session("alice", "pw1"));
        session *third = make_session("carol", "pw3");
        EXPECT_EQ(third->handle, 10000u);
        // asking again for a live session gives the same record, and no handle is spent
        session *again = add_session("bob", "pw2");
        EXPECT_EQ(again, second);
        release_session(again);
        EXPECT_EQ(make_session("dave", "pw4")->handle, 10002u);

        EXPECT_EQ(find_session("alice", "pw1"), nullptr);
        EXPECT_EQ(find_session("bob", "other"), nullptr);
        // names that do not fit the record are refused, not cut (a cut would let two
        // long passwords share one session)
        std::string long_pw(512, 'p');
        EXPECT_EQ(add_session("bob", long_pw.c_str()), nullptr);
        EXPECT_EQ(find_session("bob", long_pw.c_str()), nullptr);
        EXPECT_NE(make_session(std::string(511, 'u').c_str(), std::string(511, 'p').c_str()), nullptr);
        // a blank in a name cannot make two pairs share a key
        session *blank1 = make_session("a b", "c");
        session *blank2 = make_session("a", "b c");
        EXPECT_NE(blank1, blank2);
        EXPECT_STRNE(blank1->key, blank2->key);
    });
}

TEST(SessionDatabase, SecondCallerWaitsAndReceivesTheFirstCallersSession)
{
    run_in_child([] {
        start_database();
        session *first = add_session("alice", "pw");
        ASSERT_NE(first, nullptr);
        std::atomic<session *> second{nullptr};
        std::thread other([&] {
            session *s = add_session("alice", "pw");
            second = s;
            release_session(s);
        });
        ASSERT_TRUE(wait_until([] { return under_lock(database, [] { return database->start->num_waiters; }) == 1; }));
        EXPECT_EQ(second.load(), nullptr) << "the first caller still holds the session";
        first->login_context = reinterpret_cast<void *>(0x1000);
        release_session(first);
        other.join();
        EXPECT_EQ(second.load(), first);
        EXPECT_EQ(second.load()->login_context, reinterpret_cast<void *>(0x1000));
    });
}

TEST(SessionDatabase, DeleteEndsTheLoginAndFreesTheExportedContext)
{
    run_in_child([] {
        start_database();
        session *s = add_session("alice", "pw");
        s->login_context = reinterpret_cast<void *>(0x2000);
        s->export_length = 1030;
        s->export_buffer = static_cast<unsigned char *>(std::calloc(1030, 1));
        EXPECT_EQ(delete_session(s), 0);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x2000)), 1u);
        EXPECT_FALSE(present("alice", "pw"));
        EXPECT_EQ(delete_session(nullptr), 0);

        // deleted while another call waits for it: the waiter starts a new session
        session *held = add_session("bob", "pw");
        held->login_context = reinterpret_cast<void *>(0x3000);
        std::atomic<session *> fresh{nullptr};
        std::thread waiter([&] {
            session *n = add_session("bob", "pw");
            fresh = n;
            release_session(n);
        });
        ASSERT_TRUE(wait_until([] { return under_lock(database, [] { return database->start->num_waiters; }) == 1; }));
        delete_session(held);
        waiter.join();
        ASSERT_NE(fresh.load(), nullptr);
        EXPECT_EQ(fresh.load()->login_context, nullptr);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x3000)), 1u);
    });
}

TEST(SessionDatabase, ExpiryRule)
{
    run_in_child([] {
        start_database();
        const std::int64_t now = 2000000000;
        struct Case {
            std::int64_t age;
            bool has_expiration;
            std::int32_t expires_in; // seconds from now
            bool expired;
        } cases[] = {
            {8999, true, 3600, false}, {9000, true, 3600, true}, {0, false, 0, false}, {9000, false, 0, true},
            {10, true, 1, false},      {10, true, 0, true},      {10, true, -1, true},
        };
        for (const Case &c : cases) {
            session s{};
            s.created = now - c.age;
            s.expiration = c.has_expiration ? static_cast<std::int32_t>(now + c.expires_in) : SESSION_NO_EXPIRATION;
            EXPECT_EQ(session_expired(&s, now), c.expired) << "age " << c.age << " expires in " << c.expires_in;
        }
    });
}

TEST(SessionDatabase, ExpiryPassRemovesExpiredSessionsAndAPurgeAllRemovesEvery)
{
    run_in_child([] {
        start_database();
        auto aged = [](const char *user, std::int64_t age, std::int32_t expiration, std::uintptr_t ctx) {
            session *s = add_session(user, "pw");
            s->created = dce_clock_time() - age;
            s->expiration = expiration;
            s->login_context = reinterpret_cast<void *>(ctx);
            release_session(s);
        };
        std::int32_t now = static_cast<std::int32_t>(dce_clock_time());
        aged("old", 9000, SESSION_NO_EXPIRATION, 0x10);
        aged("identity-expired", 10, now, 0x20);
        aged("young", 8000, now + 3600, 0x30);
        aged("young-no-expiry", 100, SESSION_NO_EXPIRATION, 0x40);

        cleanup_sessions_once(0);
        EXPECT_FALSE(present("old", "pw"));
        EXPECT_FALSE(present("identity-expired", "pw"));
        EXPECT_TRUE(present("young", "pw"));
        EXPECT_TRUE(present("young-no-expiry", "pw"));
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x10)), 1u);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x20)), 1u);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x30)), 0u);

        cleanup_sessions_once(1);
        session_list_item *left = list_sessions();
        EXPECT_EQ(left, nullptr);
        free_session_list(left);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x30)), 1u);
        EXPECT_EQ(purge_count(reinterpret_cast<void *>(0x40)), 1u);
    });
}

TEST(SessionDatabase, PassGoesOnWhenAnotherCallReplacesASessionMeanwhile)
{
    run_in_child([] {
        start_database();
        for (int round = 0; round < 5; ++round) {
            make_session("s1", "pw", 0x100);
            make_session("s2", "pw", 0x200);
            session *x = add_session("x", "pw"); // held: the pass's walk waits for it

            std::thread pass([] { cleanup_sessions_once(1); });
            ASSERT_TRUE(wait_until([] { return under_lock(database, [] { return database->operate_waiters; }) == 1; }));
            // a call for s1 arrives while the walk waits; it races the pass for s1
            std::thread call([] {
                if (session *s1 = find_session("s1", "pw")) {
                    delete_session(s1);
                    make_session("s1", "pw", 0x101);
                }
            });
            ASSERT_TRUE(wait_until([] { return under_lock(database, [] { return database->get_waiters; }) == 1; }));
            release_session(x);
            pass.join();
            call.join();
            EXPECT_FALSE(present("s2", "pw")) << "round " << round;
            EXPECT_FALSE(present("x", "pw")) << "round " << round;
            if (session *s1 = find_session("s1", "pw"))
                delete_session(s1);
        }
    });
}

TEST(SessionDatabase, CleanupThreadRemovesSessionsHourlyAfterTheirTime)
{
    run_in_child([] {
#ifdef DCEHOST_SANITIZED
        constexpr int slow = 3; // the passes and the checks between them run slower
#else
        constexpr int slow = 1;
#endif
        const std::chrono::milliseconds hour(1000 * slow);
        dce_clock_set_scale(3600.0 / slow);
        start_database();
        auto t0 = std::chrono::steady_clock::now();
        const std::int64_t created = make_session("alice", "pw", 0x500)->created;
        // a witness whose identity has expired already: the first pass (alice about an hour
        // old) removes it
        session *witness = add_session("witness", "pw");
        ASSERT_NE(witness, nullptr);
        witness->expiration = static_cast<std::int32_t>(witness->created);
        release_session(witness);
        ASSERT_TRUE(wait_until([] { return !present("witness", "pw"); }, hour * 12));
        // the clock is read after the look, so a pass that removed alice before it read an
        // earlier time: she may be gone only if this thread was held up past her 9000 s
        bool there = present("alice", "pw");
        std::int64_t age = dce_clock_time() - created;
        EXPECT_TRUE(there || age >= 9000) << "removed at " << age << " s";
        // removed by the pass after it turned 9000 s old (about 3 h in); the wait allows a
        // loaded machine to run the passes late
        ASSERT_TRUE(wait_until([] { return !present("alice", "pw"); }, hour * 12));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, hour * 5 / 2) << "removed before it was 9000 s old";
        // the login ends just after the session leaves the table
        EXPECT_TRUE(wait_until([] { return purge_count(reinterpret_cast<void *>(0x500)) == 1u; }, hour * 5));
    });
}

TEST(SessionDatabaseDeathTest, InitialisingTwiceStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            initialize_database();
            initialize_database();
        },
        "database == NULL");
}
