// The thread-safe hash table: entries locked for one thread, handed over in arrival
// order, placeholders for deleted entries that others wait for, walks that wait for
// the locks to drain. Runs under ThreadSanitizer too.
#include <web/hash_table.h>

#include <dce/dce_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Tables live as long as the process, as in websessd; kept reachable here.
std::vector<hash_table *> *tables = new std::vector<hash_table *>;

hash_table *make_table(std::uint32_t size, int kind)
{
    tables->push_back(hash_make(size, kind));
    return tables->back();
}

// Reads a table field the way the table does: under its mutex.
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
    auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int waiters_of(hash_table *t, const char *key)
{
    return under_lock(t, [&] {
        for (hash_entry *e = t->start; e != nullptr; e = e->left_entry)
            if (std::strcmp(e->key.string, key) == 0)
                return static_cast<int>(e->num_waiters);
        return -1;
    });
}

int count_entries(hash_table *t)
{
    return hash_operate(
        t, [](void *, void *, const void *) {}, nullptr);
}

} // namespace

TEST(HashTable, GetCreatesFindDoesNotAndKeysCompareExactly)
{
    hash_table *t = make_table(1117, HASH_STRING_KEYS);
    EXPECT_EQ(hash_find(t, "user pw"), nullptr);
    EXPECT_EQ(count_entries(t), 0);

    hash_entry *e = hash_get(t, "user pw");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_TRUE(e->status & ENTRY_LOCKED);
    EXPECT_TRUE(pthread_equal(e->holder, pthread_self()));
    // a new entry with null data is not found until it holds data
    int payload = 7;
    hash_release(t, e);
    EXPECT_EQ(hash_find(t, "user pw"), nullptr);
    e = hash_get(t, "user pw");
    e->data = &payload;
    hash_release(t, e);
    hash_entry *found = hash_find(t, "user pw");
    ASSERT_EQ(found, e);
    EXPECT_EQ(found->data, &payload);
    hash_release(t, found);

    EXPECT_EQ(hash_find(t, "USER pw"), nullptr) << "keys differ by letter case";
    EXPECT_EQ(hash_string("ab"), 9u * 'a' + 'b');
    EXPECT_EQ(hash_string("\x80"), static_cast<std::uint32_t>(-128)) << "bytes count as signed";
    EXPECT_EQ(hash_delete(t, hash_find(t, "user pw")), &payload);
    EXPECT_EQ(count_entries(t), 0);

    // integer keys compare by value, also within one bucket
    hash_table *ints = make_table(7, HASH_INTEGER_KEYS);
    hash_entry *a = hash_get(ints, reinterpret_cast<const void *>(3));
    hash_entry *b = hash_get(ints, reinterpret_cast<const void *>(10));
    EXPECT_NE(a, b);
    a->data = &payload;
    hash_release(ints, a);
    hash_release(ints, b);
    EXPECT_EQ(hash_find(ints, reinterpret_cast<const void *>(3)), a);
    hash_release(ints, a);
    EXPECT_EQ(count_entries(ints), 2);
}

TEST(HashTable, HandsOverInArrivalOrder)
{
    hash_table *t = make_table(31, HASH_STRING_KEYS);
    int payload = 1;
    hash_entry *e = hash_get(t, "k");
    e->data = &payload;

    constexpr int kWaiters = 5;
    std::mutex order_lock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            hash_entry *mine = hash_get(t, "k");
            ASSERT_EQ(mine, e);
            {
                std::lock_guard<std::mutex> g(order_lock);
                order.push_back(i);
            }
            hash_release(t, mine);
        });
        // the next one arrives only once this one queues
        ASSERT_TRUE(wait_until([&] { return waiters_of(t, "k") == i + 1; }));
    }
    hash_release(t, e);
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(waiters_of(t, "k"), 0);
}

TEST(HashTable, DeleteWhileOthersWaitLeavesAPlaceholder)
{
    hash_table *t = make_table(31, HASH_STRING_KEYS);
    int payload = 1;
    hash_entry *e = hash_get(t, "k");
    e->data = &payload;

    std::atomic<bool> find_done{false};
    hash_entry *find_result = e;
    std::thread finder([&] {
        find_result = hash_find(t, "k");
        find_done = true;
    });
    ASSERT_TRUE(wait_until([&] { return waiters_of(t, "k") == 1; }));
    hash_entry *get_result = nullptr;
    Clock::time_point got_at;
    std::thread getter([&] {
        get_result = hash_get(t, "k");
        got_at = Clock::now();
        hash_release(t, get_result);
    });
    ASSERT_TRUE(wait_until([&] { return waiters_of(t, "k") == 2; }));

    auto deleted_at = Clock::now();
    EXPECT_EQ(hash_delete(t, e), &payload);
    finder.join();
    getter.join();
    // the waiting find sees no entry; it passes the emptied entry on to the get behind
    // it at once instead of leaving it to its 30-second deadline
    EXPECT_EQ(find_result, nullptr);
    EXPECT_EQ(get_result, e);
    EXPECT_EQ(get_result->data, nullptr);
    EXPECT_LT(got_at - deleted_at, 2s);
    EXPECT_EQ(count_entries(t), 1) << "the placeholder stays in the table";
    EXPECT_EQ(hash_find(t, "k"), nullptr);
}

TEST(HashTable, WalkStartsOnlyAfterAllLocksHaveDrained)
{
    hash_table *t = make_table(31, HASH_STRING_KEYS);
    int a = 1, b = 2;
    hash_entry *ea = hash_get(t, "a");
    ea->data = &a;
    hash_entry *eb = hash_get(t, "b");
    eb->data = &b;

    std::atomic<int> walked{-1};
    std::atomic<int> visited{0}; // counted inside the walk, before it lets the late get in
    std::atomic<bool> holders_done{false};
    std::atomic<bool> walk_saw_holders_done{false};
    std::thread walker([&] {
        walked = hash_operate(
            t, [](void *, void *arg, const void *) { ++*static_cast<std::atomic<int> *>(arg); }, &visited);
        walk_saw_holders_done = holders_done.load();
    });
    ASSERT_TRUE(wait_until([&] { return under_lock(t, [&] { return t->operate_waiters; }) == 1; }));

    // a get that arrives while the walk waits waits for the walk to finish
    std::atomic<bool> late_got{false};
    std::atomic<bool> late_after_walk{false};
    std::thread late([&] {
        hash_entry *c = hash_get(t, "c");
        late_after_walk = visited.load() == 1;
        late_got = true;
        hash_delete(t, c);
    });
    ASSERT_TRUE(wait_until([&] { return under_lock(t, [&] { return t->get_waiters; }) == 1; }));

    hash_release(t, ea);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(walked.load(), -1) << "one entry is still held";
    EXPECT_FALSE(late_got.load());
    holders_done = true;
    hash_delete(t, eb);
    walker.join();
    late.join();
    EXPECT_EQ(walked.load(), 1);
    EXPECT_TRUE(walk_saw_holders_done.load());
    EXPECT_TRUE(late_after_walk.load());
}

TEST(HashTable, HandOverAsTheDeadlinePassesIsNotLost)
{
    // 30 s of waiting take 6 s here, the 6 s pause before a retry 1.2 s: a waiter that fell
    // back to the pause gets the entry 1.2 s after the unlock at the earliest, one handed the
    // entry at once well within 1 s even on a loaded machine
    dce_clock_set_scale(5);
    hash_table *t = make_table(31, HASH_STRING_KEYS);
    int payload = 1;

    std::atomic<bool> release_now{false};
    std::atomic<bool> holder_ready{false};
    hash_entry *held = nullptr;
    std::thread holder([&] {
        held = hash_get(t, "k");
        held->data = &payload;
        holder_ready = true;
        while (!release_now)
            std::this_thread::sleep_for(1ms);
        hash_release(t, held);
    });
    ASSERT_TRUE(wait_until([&] { return holder_ready.load(); }));

    std::vector<int> order;
    std::mutex order_lock;
    std::vector<Clock::time_point> got(2);
    std::atomic<int> done{0};
    auto waiter = [&](int i) {
        hash_entry *e = hash_get(t, "k");
        got[i] = Clock::now();
        {
            std::lock_guard<std::mutex> g(order_lock);
            order.push_back(i);
        }
        hash_release(t, e);
        done += 1;
    };
    std::thread first(waiter, 0);
    ASSERT_TRUE(wait_until([&] { return waiters_of(t, "k") == 1; }));
    auto first_queued = Clock::now();
    std::this_thread::sleep_for(1s);
    std::thread second(waiter, 1); // its deadline falls well after the first one's
    ASSERT_TRUE(wait_until([&] { return waiters_of(t, "k") == 2; }));

    // Hold the table mutex across the first waiter's deadline with the release already
    // queued on it: the release hands the entry over just as that deadline has passed.
    pthread_mutex_lock(&t->lock);
    release_now = true;
    std::this_thread::sleep_until(first_queued + 6200ms);
    auto unlocked_at = Clock::now();
    pthread_mutex_unlock(&t->lock);

    // a lost hand-over leaves both waiters queueing behind each other for ever
    bool both_got = wait_until([&] { return done.load() == 2; }, 15000ms);
    if (!both_got) {
        ADD_FAILURE() << "the waiters never received the entry";
        std::abort();
    }
    holder.join();
    first.join();
    second.join();
    dce_clock_set_scale(1);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    // neither waiter fell back to the retry pause or its own deadline
    EXPECT_LT(got[0] - unlocked_at, 1s);
    EXPECT_LT(got[1] - unlocked_at, 1s);
}

TEST(HashTable, WaiterPastItsDeadlineRetriesUntilItGetsTheEntry)
{
    dce_clock_set_scale(1000); // 30 s deadlines of 30 ms, 6 ms pauses
    hash_table *t = make_table(31, HASH_STRING_KEYS);
    int payload = 1;
    hash_entry *e = hash_get(t, "k");
    e->data = &payload;
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        hash_entry *mine = hash_get(t, "k");
        got = true;
        hash_release(t, mine);
    });
    std::this_thread::sleep_for(200ms); // several deadlines pass meanwhile
    EXPECT_FALSE(got.load());
    hash_release(t, e);
    waiter.join();
    dce_clock_set_scale(1);
    EXPECT_TRUE(got.load());
    EXPECT_EQ(waiters_of(t, "k"), 0);
}

TEST(HashTable, ManyThreadsNeverShareAnEntry)
{
    hash_table *t = make_table(7, HASH_STRING_KEYS);
    const char *keys[] = {"a", "b", "c", "d"};
    std::atomic<int> holders[4] = {};
    std::atomic<bool> overlap{false};
    static int payload = 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 rng(static_cast<unsigned>(i));
            for (int n = 0; n < 300; ++n) {
                int k = static_cast<int>(rng() % 4);
                int op = static_cast<int>(rng() % 10);
                if (op == 0) {
                    count_entries(t);
                    continue;
                }
                hash_entry *e = op < 4 ? hash_find(t, keys[k]) : hash_get(t, keys[k]);
                if (e == nullptr)
                    continue;
                if (holders[k].fetch_add(1) != 0)
                    overlap = true;
                e->data = &payload;
                holders[k].fetch_sub(1);
                if (op == 9)
                    hash_delete(t, e);
                else
                    hash_release(t, e);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(under_lock(t, [&] { return t->lock_status; }), 0);
}

TEST(HashTableDeathTest, MisuseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    hash_table *t = make_table(7, HASH_STRING_KEYS);
    hash_entry *e = hash_get(t, "k");
    hash_release(t, e);
    EXPECT_DEATH(hash_release(t, e), "tbl->lock_status > 0");
    hash_entry *other = hash_get(t, "other");
    EXPECT_DEATH(hash_delete(t, e), "act->status & ENTRY_LOCKED");
    hash_release(t, other);
}
