// Mutex kinds, traced mutexes, condition variables and the global lock.
#include <dce/dce_clock.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

// Makes a mutex of the given kind, and checks on the way that the attribute reports that kind
// back. The caller has to destroy the result.
dce_pthread_mutex_t make_mutex(int kind, bool traced = false)
{
    dce_pthread_mutexattr_t attr = nullptr;
    EXPECT_EQ(dce_pthread_mutexattr_create(&attr), 0);
    EXPECT_EQ(dce_pthread_mutexattr_setkind_np(&attr, kind), 0);
    EXPECT_EQ(dce_pthread_mutexattr_getkind_np(attr), kind);
    if (traced) {
        int old = -1;
        EXPECT_EQ(dce_pthread_mutexattr_toggle_trace_np(&attr, &old), 0);
        // Tracing is off in a new attribute, so the toggle reports 0 as the former setting and
        // leaves it on.
        EXPECT_EQ(old, 0);
    }
    dce_pthread_mutex_t m = nullptr;
    EXPECT_EQ(dce_pthread_mutex_init(&m, attr), 0);
    // The attribute is gone before the mutex is first used, so kind and tracing must already be
    // settled in the mutex.
    EXPECT_EQ(dce_pthread_mutexattr_delete(&attr), 0);
    return m;
}

// trylock from another thread: 1 acquired (and released again), 0 busy
int trylock_elsewhere(dce_pthread_mutex_t *m)
{
    // -2 is not a result that trylock gives in these tests, so it would show that none was stored.
    int r = -2;
    // The unlock stays in the same thread because a mutex is released by its holder. The join
    // makes r ready to read and ensures that the other thread no longer uses m.
    std::thread([&] {
        r = dce_pthread_mutex_trylock(m);
        if (r == 1)
            dce_pthread_mutex_unlock(m);
    }).join();
    return r;
}

// The parameter chooses a plain mutex (false) or a traced one (true); both must behave alike.
class MutexKinds : public ::testing::TestWithParam<bool> {};

TEST_P(MutexKinds, NonRecursiveRefusesItsHolderAndRecursiveNests)
{
    bool traced = GetParam();
    dce_pthread_mutex_t nr = make_mutex(DCE_MUTEX_NONRECURSIVE_NP, traced);
    ASSERT_EQ(dce_pthread_mutex_lock(&nr), 0);
    errno = 0;
    // The second lock by the holder fails instead of waiting for itself for ever, and it adds no
    // level.
    EXPECT_EQ(dce_pthread_mutex_lock(&nr), -1);
    EXPECT_EQ(errno, EDEADLK);
    // trylock answers 1 for acquired, 0 for busy and -1 for an error, unlike the 0 for success of
    // pthread_mutex_trylock.
    EXPECT_EQ(dce_pthread_mutex_trylock(&nr), 0);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(dce_pthread_equal(dce_pthread_mutex_getowner_np(&nr), dce_pthread_self()));
    EXPECT_EQ(trylock_elsewhere(&nr), 0);
    ASSERT_EQ(dce_pthread_mutex_unlock(&nr), 0); // held once: one unlock frees it
    // A free mutex has no owner, which is reported as a zeroed handle.
    EXPECT_EQ(dce_pthread_mutex_getowner_np(&nr), dce_pthread_t{});
    EXPECT_EQ(trylock_elsewhere(&nr), 1);
    EXPECT_EQ(dce_pthread_mutex_destroy(&nr), 0);
    // A successful destroy also clears the caller's handle; a refused one, as for rec below,
    // leaves it in place.
    EXPECT_EQ(nr, nullptr);

    dce_pthread_mutex_t rec = make_mutex(DCE_MUTEX_RECURSIVE_NP, traced);
    ASSERT_EQ(dce_pthread_mutex_lock(&rec), 0);
    ASSERT_EQ(dce_pthread_mutex_lock(&rec), 0);
    // The third level: two locks and this trylock, so three unlocks are needed to free it.
    ASSERT_EQ(dce_pthread_mutex_trylock(&rec), 1);
    EXPECT_EQ(errno, 0);
    errno = 0;
    EXPECT_EQ(dce_pthread_mutex_destroy(&rec), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_NE(rec, nullptr);
    // Two of the three levels are given back, and after each the mutex is still busy for another
    // thread.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dce_pthread_mutex_unlock(&rec), 0);
        EXPECT_EQ(trylock_elsewhere(&rec), 0) << i;
    }
    // errno belongs to its thread, so the value has to be copied there before that thread ends.
    int foreign_unlock = 0, foreign_errno = 0;
    std::thread([&] {
        foreign_unlock = dce_pthread_mutex_unlock(&rec); // not its holder
        foreign_errno = errno;
    }).join();
    EXPECT_EQ(foreign_unlock, -1);
    EXPECT_EQ(foreign_errno, EPERM);
    // The refused unlock took no level away, so the last one is still there for the holder to
    // release.
    ASSERT_EQ(dce_pthread_mutex_unlock(&rec), 0);
    EXPECT_EQ(trylock_elsewhere(&rec), 1);
    errno = 0;
    // One unlock more than there were locks: the mutex is free now, which gives EINVAL, whereas an
    // unlock by a thread other than the holder gave EPERM.
    EXPECT_EQ(dce_pthread_mutex_unlock(&rec), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dce_pthread_mutex_destroy(&rec), 0);

    dce_pthread_mutex_t fast = make_mutex(DCE_MUTEX_FAST_NP, traced);
    ASSERT_EQ(dce_pthread_mutex_trylock(&fast), 1);
    EXPECT_TRUE(dce_pthread_equal(dce_pthread_mutex_getowner_np(&fast), dce_pthread_self()));
    EXPECT_EQ(trylock_elsewhere(&fast), 0);
    // a held mutex is not destroyed under its holder
    errno = 0;
    EXPECT_EQ(dce_pthread_mutex_destroy(&fast), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(dce_pthread_mutex_unlock(&fast), 0);
    EXPECT_EQ(dce_pthread_mutex_destroy(&fast), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTraced, MutexKinds, ::testing::Bool());

TEST(Mutex, BadArgumentsAndKinds)
{
    dce_pthread_mutexattr_t attr = nullptr;
    ASSERT_EQ(dce_pthread_mutexattr_create(&attr), 0);
    EXPECT_EQ(dce_pthread_mutexattr_getkind_np(attr), DCE_MUTEX_FAST_NP);
    for (int kind : {3, -1}) {
        errno = 0;
        EXPECT_EQ(dce_pthread_mutexattr_setkind_np(&attr, kind), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(dce_pthread_mutexattr_delete(&attr), 0);
    dce_pthread_mutex_t none = nullptr;
    errno = 0;
    // A null handle and, two lines down, a null pointer to a handle are both refused with -1 and
    // not followed.
    EXPECT_EQ(dce_pthread_mutex_lock(&none), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dce_pthread_mutex_unlock(nullptr), -1);
    // A copy is passed because delete takes the handle's address. The refusal must leave the copy
    // unchanged as well.
    dce_pthread_mutexattr_t def = dce_pthread_mutexattr_default;
    EXPECT_EQ(dce_pthread_mutexattr_delete(&def), -1); // the built-in record stays
    EXPECT_EQ(def, dce_pthread_mutexattr_default);
}

TEST(Mutex, ManyThreadsCountUnderEveryKind)
{
    for (int kind : {DCE_MUTEX_FAST_NP, DCE_MUTEX_NONRECURSIVE_NP, DCE_MUTEX_RECURSIVE_NP}) {
        dce_pthread_mutex_t m = make_mutex(kind);
        // A plain long with no atomic access, so the mutex alone protects it. Two threads inside
        // at once could lose an increment and end below 4 * 2000 = 8000.
        long counter = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                for (int j = 0; j < 2000; ++j) {
                    dce_pthread_mutex_lock(&m);
                    ++counter;
                    dce_pthread_mutex_unlock(&m);
                }
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(counter, 8000) << kind;
        dce_pthread_mutex_destroy(&m);
    }
}

TEST(Cond, TimedWaitExpiresWithEagainAndRecursiveMutexIsRefused)
{
    dce_pthread_mutex_t m = nullptr;
    dce_pthread_cond_t c = nullptr;
    ASSERT_EQ(dce_pthread_mutex_init(&m, dce_pthread_mutexattr_default), 0);
    ASSERT_EQ(dce_pthread_cond_init(&c, dce_pthread_condattr_default), 0);
    // A wait needs the mutex held by its caller, and both timed waits below run under this one
    // lock.
    ASSERT_EQ(dce_pthread_mutex_lock(&m), 0);

    timespec past{};
    dce_clock_now(&past);
    past.tv_sec -= 10;
    errno = 0;
    // The time is already over, so the wait ends with -1 and EAGAIN, not the ETIMEDOUT of POSIX.
    EXPECT_EQ(dce_pthread_cond_timedwait(&c, &m, &past), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Even a wait that timed out has to return with the mutex held again.
    EXPECT_TRUE(dce_pthread_equal(dce_pthread_mutex_getowner_np(&m), dce_pthread_self()));

    // a 30 s time-out in the suite clock, run 100 times as fast
    dce_clock_set_scale(100);
    timespec interval{30, 0}, abs{};
    // The end time is taken after the scale is set, so it is on the same clock as the wait: 30 s
    // there pass in about 0.3 s of real time.
    ASSERT_EQ(dce_pthread_get_expiration_np(&interval, &abs), 0);
    errno = 0;
    EXPECT_EQ(dce_pthread_cond_timedwait(&c, &m, &abs), -1);
    EXPECT_EQ(errno, EAGAIN);
    timespec now{};
    dce_clock_now(&now);
    // The wait may not end early: the suite clock must have reached the end time.
    EXPECT_GE(now.tv_sec, abs.tv_sec);
    // Back to normal speed, so that later timed steps in this process do not run a hundred times
    // as fast.
    dce_clock_set_scale(1);
    ASSERT_EQ(dce_pthread_mutex_unlock(&m), 0);

    dce_pthread_mutex_t rec = make_mutex(DCE_MUTEX_RECURSIVE_NP);
    ASSERT_EQ(dce_pthread_mutex_lock(&rec), 0);
    errno = 0;
    EXPECT_EQ(dce_pthread_cond_wait(&c, &rec), -1); // refused at once, no wait
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dce_pthread_cond_timedwait(&c, &m, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused wait did not release the mutex, so its holder can still unlock it.
    ASSERT_EQ(dce_pthread_mutex_unlock(&rec), 0);
    dce_pthread_mutex_destroy(&rec);

    dce_pthread_condattr_t def = dce_pthread_condattr_default;
    errno = 0;
    EXPECT_EQ(dce_pthread_condattr_delete(&def), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dce_pthread_cond_destroy(&c), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(dce_pthread_mutex_destroy(&m), 0);
}

TEST(Cond, SignalAndBroadcastWakeWaitersPlainAndTraced)
{
    for (bool traced : {false, true}) {
        dce_pthread_condattr_t attr = nullptr;
        ASSERT_EQ(dce_pthread_condattr_create(&attr), 0);
        if (traced) {
            // The former setting is not wanted here, and a null pointer is accepted for it.
            ASSERT_EQ(dce_pthread_condattr_toggle_trace_np(&attr, nullptr), 0);
        }
        dce_pthread_cond_t c = nullptr;
        dce_pthread_mutex_t m = nullptr;
        ASSERT_EQ(dce_pthread_cond_init(&c, attr), 0);
        ASSERT_EQ(dce_pthread_condattr_delete(&attr), 0);
        ASSERT_EQ(dce_pthread_mutex_init(&m, nullptr), 0);
        // Changed just with m held. One ticket is given by the signal step and three by the
        // broadcast step, so each of the four waiters gets exactly one.
        int tickets = 0, served = 0, wrong_owner = 0;
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                dce_pthread_mutex_lock(&m);
                // Checked again after each wake-up, as a wait may end without a ticket or another
                // waiter may have taken it. A thread that starts late finds a ticket and does not
                // wait, so no wake-up can be lost.
                while (tickets == 0)
                    dce_pthread_cond_wait(&c, &m);
                // others locked and unlocked meanwhile: the waiter holds it again
                if (!dce_pthread_equal(dce_pthread_mutex_getowner_np(&m), dce_pthread_self()))
                    ++wrong_owner;
                --tickets;
                ++served;
                dce_pthread_mutex_unlock(&m);
            });
        dce_pthread_mutex_lock(&m);
        tickets = 1;
        dce_pthread_cond_signal(&c);
        dce_pthread_mutex_unlock(&m);
        dce_pthread_mutex_lock(&m);
        // Added and not set, because the first ticket may still be untaken. Setting 3 would then
        // drop it and leave one waiter blocked for ever.
        tickets += 3;
        dce_pthread_cond_broadcast(&c);
        dce_pthread_mutex_unlock(&m);
        for (auto &t : waiters)
            t.join();
        EXPECT_EQ(served, 4) << traced;
        EXPECT_EQ(wrong_owner, 0) << traced;
        EXPECT_EQ(dce_pthread_cond_destroy(&c), 0);
        EXPECT_EQ(dce_pthread_mutex_destroy(&m), 0);
    }
}

TEST(GlobalLock, NestsInOneThreadAndExcludesOthers)
{
    ASSERT_EQ(dce_pthread_lock_global_np(), 0);
    ASSERT_EQ(dce_pthread_lock_global_np(), 0);
    std::atomic<bool> got{false};
    std::thread other([&] {
        dce_pthread_lock_global_np();
        got = true;
        dce_pthread_unlock_global_np();
    });
    // Gives back one of the two levels, so the lock must still keep the other thread out.
    ASSERT_EQ(dce_pthread_unlock_global_np(), 0);
    // Time for the other thread to reach the lock; if the first unlock had freed it, got would
    // most likely be true by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    ASSERT_EQ(dce_pthread_unlock_global_np(), 0);
    // The join ensures that the other thread has taken and released the lock before got is read
    // again.
    other.join();
    EXPECT_TRUE(got);
}

} // namespace
