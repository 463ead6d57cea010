// Worker tasks: finished, timed out and cancelled, deaf to cancellation, and finished
// inside the last second; the caller's side is gone before a late worker ends.
#include "cellconf/task.h"
#include "foundation_fixture.h"

#include <dce/dce_clock.h>
#include <dce/dce_pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// What a worker shares with its test; its destructor says when the last holder let go.
struct Probe {
    std::atomic<bool> release{false};
    std::atomic<int> late_status{-1};
    std::atomic<bool> *gone;
    std::atomic<long> sleep_ms{0}; // a late worker may read it while the test sets it
    explicit Probe(std::atomic<bool> *g) : gone(g) {}
    ~Probe() { gone->store(true); }
};

// Up to 30 s: a cancelled worker on a loaded machine (under ThreadSanitizer) may take seconds to end.
bool WaitFor(const std::atomic<bool> &flag, int ms = 30000)
{
    for (int i = 0; i < ms / 10 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag.load();
}

void *FinishAt(void *arg)
{
    Task *t = static_cast<Task *>(arg);
    auto *p = static_cast<Probe *>(t->data);
    std::this_thread::sleep_for(std::chrono::milliseconds(p->sleep_ms));
    t->exit_task(42);
    return nullptr;
}

void *ReturnsItsStatus(void *) { return reinterpret_cast<void *>(7); }

// blocks in a wait of the threads layer, where a cancel reaches it
void *BlocksForever(void *)
{
    static dce_pthread_mutex_t m; // kept for the life of the test program
    static dce_pthread_cond_t c;
    static std::once_flag made;
    std::call_once(made, [] {
        dce_pthread_mutex_init(&m, dce_pthread_mutexattr_default);
        dce_pthread_cond_init(&c, dce_pthread_condattr_default);
    });
    dce_pthread_mutex_lock(&m);
    for (;;)
        dce_pthread_cond_wait(&c, &m);
}

// never reaches a cancellation point; finishes when the test says so, long after
// its caller gave up
void *IgnoresCancel(void *arg)
{
    Task *t = static_cast<Task *>(arg);
    auto *p = static_cast<Probe *>(t->data);
    while (!p->release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p->late_status.store(1);
    t->exit_task(99); // returns: the caller is gone
    p->late_status.store(2);
    return nullptr;
}

class Tasks : public FoundationTest {};

TEST_F(Tasks, WorkerThatFinishes)
{
    std::atomic<bool> gone{false};
    {
        auto probe = std::make_shared<Probe>(&gone);
        Task task("quick", FinishAt, probe, 1);
        unsigned long result = 0;
        EXPECT_EQ(task.spawn_wait(5, &result), 0u);
        EXPECT_EQ(result, 42u) << "even when the worker ended before the caller waited";
        EXPECT_TRUE(Reported(1423, "5", "quick"));
        EXPECT_FALSE(Reported(1424, "quick"));

        Task returns("returns", ReturnsItsStatus, nullptr, 0);
        EXPECT_EQ(returns.spawn_wait(5, &result), 0u);
        EXPECT_EQ(result, 7u);

        EXPECT_EQ(task.spawn_wait(5, nullptr), 388u);
        Task none("none", nullptr, nullptr);
        EXPECT_EQ(none.spawn_wait(5, &result), 388u);
    }
    EXPECT_TRUE(gone.load());
}

TEST_F(Tasks, WorkerThatTimesOutIsCancelled)
{
    // 30 s of the suite's clock, 1.5 s of real time
    dce_clock_set_scale(20);
    std::atomic<bool> gone{false};
    auto start = std::chrono::steady_clock::now();
    unsigned rc;
    {
        auto probe = std::make_shared<Probe>(&gone);
        Task task("hangs", BlocksForever, probe, 1);
        unsigned long result = 12345;
        rc = task.spawn_wait(30, &result);
        EXPECT_EQ(result, 12345u);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dce_clock_set_scale(1);
    EXPECT_EQ(rc, 1424u);
    EXPECT_GT(took, 1.2);
    EXPECT_LT(took, 10.0);
    EXPECT_TRUE(Reported(1424, "hangs"));
    EXPECT_TRUE(WaitFor(gone)) << "the cancelled worker ended and let go of its data";
}

TEST_F(Tasks, WorkerThatIgnoresCancellationOutlivesItsCaller)
{
    std::atomic<bool> gone{false};
    std::weak_ptr<Probe> watch;
    {
        auto probe = std::make_shared<Probe>(&gone);
        watch = probe;
        Task task("deaf", IgnoresCancel, probe, 0);
        unsigned long result = 0;
        EXPECT_EQ(task.spawn_wait(1, &result), 1424u);
    }
    // the caller's Task and its own reference are gone; the worker still runs
    std::shared_ptr<Probe> probe = watch.lock();
    ASSERT_TRUE(probe) << "the worker keeps the data it was given";
    EXPECT_FALSE(gone.load());
    probe->release.store(true);
    probe.reset();
    EXPECT_TRUE(WaitFor(gone));
    EXPECT_EQ(Reports(), "") << "verbose 0 reports nothing";
}

TEST_F(Tasks, FinishingInsideTheLastSecondCountsAsTimedOut)
{
    std::atomic<bool> gone{false};
    auto probe = std::make_shared<Probe>(&gone);
    {
        probe->sleep_ms = 1850; // inside the last second, with room for a slow start
        Task task("", FinishAt, probe, 1);
        unsigned long result = 0;
        EXPECT_EQ(task.spawn_wait(2, &result), 1424u);
        EXPECT_EQ(result, 0u);

        probe->sleep_ms = 0;
        EXPECT_EQ(task.spawn_wait(0, &result), 1424u) << "a zero time-out leaves no time";
        EXPECT_EQ(Reports(), "") << "an empty name shows neither message";
    }
    // on a slow start the first worker still sleeps here: it holds the probe, whose
    // end writes to `gone`, so the test outlives every worker
    probe.reset();
    EXPECT_TRUE(WaitFor(gone));
}

} // namespace
