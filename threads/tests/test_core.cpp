// Threads, attributes, keys, once, alerts and delays of the threads layer.
#include <dce/dce_clock.h>
#include <dce/dce_exc.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// Uses the steady clock, which neither the suite's scale nor a change of the system time affects,
// so it can bound how long a test really took.
double real_seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Attributes, StackSizeAndPriorityAreRoundedAndLimited)
{
    dce_pthread_attr_t attr = nullptr;
    ASSERT_EQ(dce_pthread_attr_create(&attr), 0);
    EXPECT_EQ(dce_pthread_attr_getstacksize(attr), 65536);
    EXPECT_EQ(dce_pthread_attr_getprio(attr), 63);

    // A size below 32768 is raised to it, so 1000 becomes 32768. A larger one is kept exactly:
    // 200000 is no multiple of a 4096-byte page and still reads back unchanged.
    struct {
        long asked, kept;
    } stacks[] = {{1000, 32768}, {32768, 32768}, {200000, 200000}};
    for (auto &c : stacks) {
        ASSERT_EQ(dce_pthread_attr_setstacksize(&attr, c.asked), 0);
        EXPECT_EQ(dce_pthread_attr_getstacksize(attr), c.kept) << c.asked;
    }
    // Zero is raised to the lowest priority, 1, while 127 is the highest value accepted.
    struct {
        int asked, kept;
    } prios[] = {{0, 1}, {1, 1}, {127, 127}};
    for (auto &c : prios) {
        ASSERT_EQ(dce_pthread_attr_setprio(&attr, c.asked), 0);
        EXPECT_EQ(dce_pthread_attr_getprio(attr), c.kept) << c.asked;
    }
    // Too high a priority is refused, not lowered to the limit, and the 127 set by the last loop
    // pass stays in place.
    errno = 0;
    EXPECT_EQ(dce_pthread_attr_setprio(&attr, 128), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(dce_pthread_attr_getprio(attr), 127);

    // process scope is kept although Linux threads all have system scope
    ASSERT_EQ(dce_pthread_attr_setscope_np(&attr, PTHREAD_SCOPE_PROCESS), 0);
    EXPECT_EQ(dce_pthread_attr_getscope_np(attr), PTHREAD_SCOPE_PROCESS);
    ASSERT_EQ(dce_pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED), 0);
    EXPECT_EQ(dce_pthread_attr_getinheritsched(attr), PTHREAD_EXPLICIT_SCHED);

    // a thread runs on the attribute with a small stack and the recorded settings
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_attr_setstacksize(&attr, 1000), 0);
    // The thread returns its own argument, so one comparison after the join checks both that the
    // argument arrived and that the result came back.
    ASSERT_EQ(dce_pthread_create(
                  &t, attr, [](void *a) -> void * { return a; }, &attr),
              0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, &attr);

    // Deleting through the handle also clears it, so the caller is not left with a stale
    // attribute.
    ASSERT_EQ(dce_pthread_attr_delete(&attr), 0);
    EXPECT_EQ(attr, nullptr);
    // The default attribute is shared, so deleting a copy of its handle succeeds but leaves the
    // handle as it was.
    dce_pthread_attr_t def = dce_pthread_attr_default;
    EXPECT_EQ(dce_pthread_attr_delete(&def), 0);
    EXPECT_EQ(def, dce_pthread_attr_default);

    // A null attribute does not mean the default one: create refuses it, and callers must pass
    // dce_pthread_attr_default.
    errno = 0;
    EXPECT_EQ(dce_pthread_create(
                  &t, nullptr, [](void *) -> void * { return nullptr; }, nullptr),
              -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Threads, IdentityExitValueAndDetach)
{
    // Static because a lambda used as a plain function pointer cannot capture locals. It needs no
    // atomic: the join orders the thread's write before the reads below.
    static dce_pthread_t seen;
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      seen = dce_pthread_self();
                      // Ends the thread from inside the call, so the join must deliver 42 although
                      // the function never returns a value.
                      dce_pthread_exit(reinterpret_cast<void *>(42));
                  },
                  nullptr),
              0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(42));
    EXPECT_TRUE(dce_pthread_equal(seen, t));
    EXPECT_FALSE(dce_pthread_equal_np(seen, dce_pthread_self()));
    EXPECT_EQ(dce_pthread_getunique_np(&t), static_cast<unsigned long>(t));
    // Still 1 here, although the only thread this test has created so far was already joined.
    EXPECT_EQ(dce_pthread_is_multithreaded_np(), 1);

    // A detached thread cannot be joined, so this flag is the only sign that it ran. The loop
    // below also keeps the flag's stack frame alive until the thread has stored to it, which is
    // the last use the thread makes of it.
    std::atomic<bool> ran{false};
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *a) -> void * {
                      static_cast<std::atomic<bool> *>(a)->store(true);
                      return nullptr;
                  },
                  &ran),
              0);
    EXPECT_EQ(dce_pthread_detach(&t), 0);
    while (!ran)
        std::this_thread::yield();
}

TEST(Threads, OnceRunsOnceAndKeysAreDestroyedPerThread)
{
    static dce_pthread_once_t once = dce_pthread_once_init;
    static std::atomic<int> runs{0};
    static std::atomic<int> destroyed{0};
    static dce_pthread_key_t key;
    // The destructor adds up the values it is given, so the total shows both that it ran for every
    // thread and that each thread had its own value.
    ASSERT_EQ(dce_pthread_keycreate(&key, [](void *v) { destroyed += *static_cast<int *>(v); }), 0);

    std::vector<dce_pthread_t> threads(8);
    static int values[8];
    for (int i = 0; i < 8; ++i) {
        values[i] = i + 1;
        ASSERT_EQ(dce_pthread_create(
                      &threads[i], dce_pthread_attr_default,
                      [](void *a) -> void * {
                          // All eight threads make this call on the same control block, yet the
                          // counter must end at 1.
                          dce_pthread_once(&once, [] { ++runs; });
                          dce_pthread_addr_t v = nullptr;
                          // A key must read as null in a thread that has not set it, whatever
                          // other threads stored. The thread reports failure by returning its
                          // non-null argument and success by returning null.
                          if (dce_pthread_getspecific(key, &v) != 0 || v != nullptr)
                              return a;
                          dce_pthread_setspecific(key, a);
                          dce_pthread_getspecific(key, &v);
                          return v == a ? nullptr : a;
                      },
                      &values[i]),
                  0);
    }
    for (auto t : threads) {
        // Starts non-null, so the null expected below can only come from the join storing the
        // thread's result.
        void *bad = this;
        ASSERT_EQ(dce_pthread_join(t, &bad), 0);
        EXPECT_EQ(bad, nullptr);
    }
    EXPECT_EQ(runs, 1);
    // The values are 1 to 8, and 1 + 2 + ... + 8 = 36. A missed or repeated destructor call would
    // change the sum. The joins above ensure that the destructors have finished.
    EXPECT_EQ(destroyed, 36);

    // Starts non-null to show that a failed lookup also clears the output.
    dce_pthread_addr_t v = this;
    errno = 0;
    EXPECT_EQ(dce_pthread_getspecific(static_cast<dce_pthread_key_t>(100000), &v), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(v, nullptr);
}

// Each call returns the previous state, so the expected values trail the settings by one call:
// general cancelability starts on, asynchronous starts off. The valid calls end on those same
// states, which matters because later tests may run in this thread.
TEST(Cancel, CancelabilityStatesAndBadValues)
{
    EXPECT_EQ(dce_pthread_setcancel(DCE_CANCEL_ON), 1);
    EXPECT_EQ(dce_pthread_setcancel(DCE_CANCEL_OFF), 1);
    EXPECT_EQ(dce_pthread_setcancel(DCE_CANCEL_ON), 0);
    errno = 0;
    EXPECT_EQ(dce_pthread_setcancel(2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dce_pthread_setasynccancel(DCE_CANCEL_ON), 0);
    EXPECT_EQ(dce_pthread_setasynccancel(DCE_CANCEL_OFF), 1);
    errno = 0;
    EXPECT_EQ(dce_pthread_setasynccancel(5), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Shared by the test thread and wait_forever. The handles are set up before the thread starts and
// destroyed after it is joined; the flags are atomic because the test polls one while the waiter
// runs.
struct Waiter {
    dce_pthread_mutex_t mutex = nullptr;
    dce_pthread_cond_t cond = nullptr;
    std::atomic<bool> waiting{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> held_in_handler{false};
};

// Only an alert can end the loop: a normal or early return from the wait just starts the next one.
// The mutex is held from the first lock to the final unlock, except while the wait itself releases
// it.
void *wait_forever(void *p)
{
    auto *w = static_cast<Waiter *>(p);
    dce_pthread_mutex_lock(&w->mutex);
    // Set with the mutex held. A canceller that sees the flag and then locks the mutex can
    // therefore get it only once the wait has released it.
    TRY w->waiting = true;
    for (;;)
        dce_pthread_cond_wait(&w->cond, &w->mutex);
    CATCH(cma_e_alerted)
    w->caught = true;
    // Asked inside the handler, before the unlock, to show that the wait took the mutex back
    // before the alert was raised.
    w->held_in_handler = dce_pthread_equal(dce_pthread_mutex_getowner_np(&w->mutex), dce_pthread_self());
    ENDTRY
    dce_pthread_mutex_unlock(&w->mutex);
    return nullptr;
}

TEST(Cancel, AlertEndsAConditionWaitWithTheMutexHeld)
{
    // the canceller may hold the waiter's mutex or not: both must reach the waiter
    for (bool canceller_holds_mutex : {false, true}) {
        Waiter w;
        ASSERT_EQ(dce_pthread_mutex_init(&w.mutex, dce_pthread_mutexattr_default), 0);
        ASSERT_EQ(dce_pthread_cond_init(&w.cond, dce_pthread_condattr_default), 0);
        dce_pthread_t t;
        ASSERT_EQ(dce_pthread_create(&t, dce_pthread_attr_default, wait_forever, &w), 0);
        // Without the mutex, the cancel below may arrive just before the wait begins or during it.
        // Both must end the wait, so an early alert has to stay pending.
        while (!w.waiting)
            std::this_thread::yield();
        if (canceller_holds_mutex) {
            ASSERT_EQ(dce_pthread_mutex_lock(&w.mutex), 0);
        }
        // When the mutex is held here, the waiter cannot leave its wait until the unlock below, so
        // cancel must return without waiting for the target to react.
        ASSERT_EQ(dce_pthread_cancel(t), 0);
        if (canceller_holds_mutex) {
            ASSERT_EQ(dce_pthread_mutex_unlock(&w.mutex), 0);
        }
        ASSERT_EQ(dce_pthread_join(t, nullptr), 0);
        EXPECT_TRUE(w.caught) << canceller_holds_mutex;
        EXPECT_TRUE(w.held_in_handler) << canceller_holds_mutex;
        // Destroying succeeds only if the alerted wait left nothing behind on the condition, and
        // the mutex must have been unlocked by the handler's thread.
        EXPECT_EQ(dce_pthread_cond_destroy(&w.cond), 0);
        EXPECT_EQ(dce_pthread_mutex_destroy(&w.mutex), 0);
    }
}

TEST(Cancel, UncaughtAlertEndsTheThreadWithMinusOne)
{
    // At scale 1 the hour below is a real hour, so a lost alert cannot pass for a delay that
    // simply ran out.
    dce_clock_set_scale(1);
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      timespec hour{3600, 0};
                      // No TRY surrounds the delay, so the alert leaves the thread function and
                      // the join reports -1 instead of the null returned below.
                      dce_pthread_delay_np(&hour);
                      return nullptr;
                  },
                  nullptr),
              0);
    auto start = std::chrono::steady_clock::now();
    // Gives the thread time to get into its delay. The result does not depend on it, since the
    // delay also checks for an alert before it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(dce_pthread_cancel(t), 0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(-1L));
    EXPECT_LT(real_seconds_since(start), 10.0);
}

TEST(Cancel, AJoinIsAnAlertPointWhileTheOtherThreadRuns)
{
    dce_clock_set_scale(1);
    // Static so that the joiner's captureless lambda can reach the handle.
    static dce_pthread_t sleeper;
    ASSERT_EQ(dce_pthread_create(
                  &sleeper, dce_pthread_attr_default,
                  [](void *) -> void * {
                      timespec hour{3600, 0};
                      dce_pthread_delay_np(&hour);
                      return nullptr;
                  },
                  nullptr),
              0);
    static std::atomic<bool> joining{false};
    dce_pthread_t joiner;
    ASSERT_EQ(dce_pthread_create(
                  &joiner, dce_pthread_attr_default,
                  [](void *) -> void * {
                      joining = true;
                      // Stays 0 if the join ends without an alert, which the comparison with 1
                      // below would show.
                      volatile int caught = 0;
                      // The sleeper has an hour to go, so this join can end early only through the
                      // alert.
                      TRY dce_pthread_join(sleeper, nullptr);
                      CATCH(cma_e_alerted)
                      caught = 1;
                      ENDTRY
                      return reinterpret_cast<void *>(static_cast<long>(caught));
                  },
                  nullptr),
              0);
    while (!joining)
        std::this_thread::yield();
    // The flag is set just before the join, so this pause lets the joiner get into it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(dce_pthread_cancel(joiner), 0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(joiner, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(1L));
    // The interrupted join did not use up the sleeper: it is still running and can be joined
    // again. It has to be cancelled first, or the join would last the hour.
    ASSERT_EQ(dce_pthread_cancel(sleeper), 0);
    ASSERT_EQ(dce_pthread_join(sleeper, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(-1L));
}

TEST(Cancel, DisabledAlertWaitsForTestcancelAndDelayKeepsItsDeadline)
{
    dce_clock_set_scale(100); // 20 s of suite time take 0.2 s
    static std::atomic<bool> delaying{false};
    static std::atomic<bool> delay_done{false};
    // read before the thread starts, so its delay starts after this time however late the
    // test thread runs again
    timespec before{};
    dce_clock_now(&before);
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      // Must come before the flag is set. The test cancels once it sees the flag,
                      // so the alert cannot arrive while cancelability is still on.
                      dce_pthread_setcancel(DCE_CANCEL_OFF);
                      delaying = true;
                      timespec twenty{20, 0};
                      dce_pthread_delay_np(&twenty); // woken early by the alert
                      delay_done = true;
                      // Turning cancelability on makes the pending alert deliverable, and
                      // testcancel then raises it. The flag set before this shows that the delay
                      // itself returned normally.
                      dce_pthread_setcancel(DCE_CANCEL_ON);
                      dce_pthread_testcancel();
                      return nullptr; // not reached
                  },
                  nullptr),
              0);
    while (!delaying)
        std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dce_pthread_cancel(t), 0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    // Read after the join, so the span since the first reading covers the whole delay in suite
    // time.
    timespec after{};
    dce_clock_now(&after);
    EXPECT_TRUE(delay_done);
    EXPECT_EQ(out, reinterpret_cast<void *>(-1L));
    // the delay waited until its deadline, not just until the early wake-up
    EXPECT_GE(after.tv_sec - before.tv_sec, 19);
    // scaled: unscaled it would be 20 s (the bound leaves a loaded machine room)
    EXPECT_LT(real_seconds_since(start), 10.0);
    // The scale applies to all threads and outlasts the test, so it is put back for the tests that
    // follow.
    dce_clock_set_scale(1);
}

TEST(Cancel, ASignalOfTheWatchedSetAlertsTheTarget)
{
    dce_clock_set_scale(1);
    // the set stays blocked in every thread, so only the watcher takes the signal
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    // Blocked before any thread is created, because new threads inherit the mask. An unblocked
    // SIGUSR2 would end the process by its default action.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      timespec hour{3600, 0};
                      dce_pthread_delay_np(&hour);
                      return nullptr;
                  },
                  nullptr),
              0);
    ASSERT_EQ(dce_pthread_signal_to_cancel_np(&set, &t), 0);
    // a second call replaces the watcher
    ASSERT_EQ(dce_pthread_signal_to_cancel_np(&set, &t), 0);
    // Sent to the process, not to a thread, so it stays pending until the watcher takes it, even
    // if the watcher is not waiting yet.
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    void *out = nullptr;
    ASSERT_EQ(dce_pthread_join(t, &out), 0);
    EXPECT_EQ(out, reinterpret_cast<void *>(-1L));
    // Restored only after the join, when the signal has been taken and can no longer reach this
    // thread.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(Threads, SchedulingIsReadFromThePlatform)
{
    dce_pthread_t self = dce_pthread_self();
    // Under SCHED_OTHER Linux gives each thread the static priority 0, so the 0 read next is a
    // real priority and not an error.
    EXPECT_EQ(dce_pthread_getscheduler(self), SCHED_OTHER);
    EXPECT_EQ(dce_pthread_getprio(self), 0);
    EXPECT_EQ(dce_pthread_setprio(self, 0), 0); // previous priority
    // Like setprio, this returns the previous setting on success, here the policy, so callers must
    // test for -1 and not for non-zero.
    EXPECT_EQ(dce_pthread_setscheduler(self, SCHED_OTHER, 0), SCHED_OTHER);
    errno = 0;
    EXPECT_EQ(dce_pthread_setprio(self, 50), -1); // no priorities under SCHED_OTHER
    EXPECT_EQ(errno, EINVAL);
}

TEST(Time, ExpirationIsNowPlusTheIntervalInTheSuiteClock)
{
    // between the clock read before the call plus the interval and the one after it plus the
    // interval, however long the call took to be scheduled
    timespec interval{2, 999999999};
    timespec before{}, after{}, abs{};
    dce_clock_now(&before);
    ASSERT_EQ(dce_pthread_get_expiration_np(&interval, &abs), 0);
    dce_clock_now(&after);
    // The interval is one nanosecond short of 3 s, so almost any current time makes the
    // nanoseconds overflow. From {10, 500000000} the sum must be {13, 499999999}.
    EXPECT_LT(abs.tv_nsec, 1000000000L);
    auto seconds = [](const timespec &t) { return t.tv_sec + t.tv_nsec / 1e9; };
    // The slack covers the missing nanosecond and rounding: near the present time a double holds
    // seconds only to a fraction of a microsecond.
    EXPECT_GE(seconds(abs), seconds(before) + 3.0 - 1e-6);
    EXPECT_LE(seconds(abs), seconds(after) + 3.0 + 1e-6);
    errno = 0;
    // The output is valid here, so the error comes from the missing interval alone.
    EXPECT_EQ(dce_pthread_get_expiration_np(nullptr, &abs), -1);
    EXPECT_EQ(errno, EINVAL);

    // a zero interval with half a second in nanoseconds waits that half second of the suite's
    // clock: the wall clock here, which may run faster than the steady clock (0.5 % faster on
    // a machine where a steady half second once fell 1.5 ms short)
    timespec half{0, 500000000};
    dce_clock_now(&before);
    ASSERT_EQ(dce_pthread_delay_np(&half), 0);
    dce_clock_now(&after);
    EXPECT_GE(seconds(after) - seconds(before), 0.5 - 1e-6);
}

TEST(Time, LongDelaysFollowTheScaledClock)
{
    dce_clock_set_scale(1e7); // 40 days of suite time take about 0.35 s
    // Longer than the 31 days that one platform wait may cover, so the delay has to go round its
    // loop again for the last 9 days instead of returning after the first pass.
    timespec days40{40L * 86400, 0};
    timespec before{}, after{};
    dce_clock_now(&before);
    ASSERT_EQ(dce_pthread_delay_np(&days40), 0);
    dce_clock_now(&after);
    // 40 days are 3456000 s; stopping after one pass would give only about 2678400.
    EXPECT_GE(after.tv_sec - before.tv_sec, 40L * 86400);
    dce_clock_set_scale(1);
}

} // namespace
