// Start-up of the layer from its environment, in fresh processes: every case runs its
// body in a child that starts the layer for the first time.
#include "../src/internal.h"

#include <dce/dce_exc.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class FreshProcess : public ::testing::Test {
  protected:
    // In this style the child starts the test program anew instead of going on from a fork, so it
    // cannot inherit a layer that the parent has already started. It is set for each test, since
    // googletest restores its flags when a test ends.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshProcess, ConcurrencyVariableSetsProcessScopeWithoutAborting)
{
    // The variable has to be set before the first call into the layer, which reads it at start-up.
    // The checks are folded into the exit code, because a failed expectation inside the child
    // would not be counted by the parent.
    EXPECT_EXIT(
        {
            setenv("PTHREAD_CONCURRENCY", "4", 1);
            dce_pthread_attr_t attr = nullptr;
            bool ok = dce_pthread_attr_create(&attr) == 0 &&
                      dce_pthread_attr_getscope_np(dce_pthread_attr_default) == PTHREAD_SCOPE_PROCESS &&
                      dce_pthread_attr_getscope_np(attr) == PTHREAD_SCOPE_PROCESS && pthread_getconcurrency() == 4;
            dce_pthread_t t;
            ok = ok &&
                 dce_pthread_create(
                     &t, attr, [](void *) -> void * { return nullptr; }, nullptr) == 0 &&
                 dce_pthread_join(t, nullptr) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, BadDiagnosticVariablesEndTheProcess)
{
    // The expected lines are regular expressions matched against the child's error output, hence
    // the escaped parentheses. An empty value has a message of its own, while trailing characters
    // and a minus sign are both reported as an invalid number.
    struct {
        const char *name, *value, *line;
    } cases[] = {
        {"DEBUG_PTHREAD_MUTEX", "", "ERROR: DEBUG_PTHREAD_MUTEX is not set to a number\n"},
        {"DEBUG_PTHREAD_MUTEX", "12x", "ERROR: DEBUG_PTHREAD_MUTEX is not a valid number\\(12x\\)\n"},
        {"DEBUG_PTHREAD_COND", "-3", "ERROR: DEBUG_PTHREAD_COND is not a valid number\\(-3\\)\n"},
    };
    for (auto &c : cases) {
        // dce_pthread_self stands for any first call: it is enough to start the layer and read the
        // variables. If it returned, the child would not die and the case would fail.
        EXPECT_EXIT(
            {
                setenv(c.name, c.value, 1);
                dce_pthread_self();
            },
            ::testing::KilledBySignal(SIGABRT), c.line)
            << c.name << "=" << c.value;
    }
}

TEST_F(FreshProcess, FirstCallsFromManyThreadsInitialiseOnce)
{
    // The twelve callers are std::thread threads, so none of them was made by the layer. Each has
    // to create and join a thread through it, and the child exits with 0 just when all twelve
    // managed both.
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            std::atomic<int> good{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 12; ++i)
                threads.emplace_back([&] {
                    // The callers wait here until all have been started, so that their first calls
                    // overlap as far as possible. Without this the first thread could finish the
                    // start-up before the others exist.
                    while (!go)
                        std::this_thread::yield();
                    // the first call uses the default attribute at once
                    dce_pthread_t t;
                    if (dce_pthread_create(
                            &t, dce_pthread_attr_default, [](void *) -> void * { return nullptr; }, nullptr) == 0 &&
                        dce_pthread_join(t, nullptr) == 0)
                        ++good;
                });
            go = true;
            for (auto &t : threads)
                t.join();
            std::exit(good == 12 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, TraceLinesShowCallOwnerAndStack)
{
    // The pattern spans three lines that must follow each other directly: the lock, the cancel
    // switch and the raise. The googletest function named in the first shows that the printed
    // stack reaches back beyond the test body. The empty CATCH_ALL takes the exception, so that
    // the child gets to its normal exit.
    EXPECT_EXIT(
        {
            setenv("DEBUG_PTHREAD_MUTEX_LOCKING", "200", 1);
            setenv("DEBUG_PTHREAD_CANCELABILITY", "200", 1);
            setenv("DEBUG_PTHREAD_EXCEPTION", "200", 1);
            dce_pthread_mutex_t m = nullptr;
            dce_pthread_mutex_init(&m, nullptr);
            dce_pthread_mutex_lock(&m);
            dce_pthread_setcancel(DCE_CANCEL_OFF);
            TRY RAISE(exc_e_insfmem);
            CATCH_ALL
            ENDTRY
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "[0-9a-f]{8} [0-9a-f]{8} pid [0-9]+/tid [0-9]+: 0 = pthread_mutex_lock_fast\\(0x[0-9a-f]{16}\\) owner "
        "0x[0-9a-f]{16}: 0x[0-9a-f]+>[^\n]*HandleExceptionsInMethodIfSupported[^\n]*\n"
        "[^\n]*pid [0-9]+/tid [0-9]+: pthread_setcancel\\(PTHREAD_CANCEL_DISABLE\\): [^\n]*\n"
        "[^\n]*pid [0-9]+/tid [0-9]+: exc_raise\\(exception number: 0x177db007\\): ");
}

TEST_F(FreshProcess, TracedMutexesKeepEventRecordsAndTheirOwner)
{
    // With the variable set, a mutex made from the default attribute has event records without
    // asking for them. Record 0 belongs to the lock and record 1 to the unlock, and both are read
    // before destroy ends the life of the mutex.
    EXPECT_EXIT(
        {
            setenv("DCE_PTHREAD_TRACE_MUTEXES", "1", 1);
            dce_pthread_mutex_t m = nullptr;
            bool ok = dce_pthread_mutex_init(&m, dce_pthread_mutexattr_default) == 0 && m->events;
            ok = ok && dce_pthread_mutex_lock(&m) == 0 &&
                 pthread_equal(dce_pthread_mutex_getowner_np(&m), pthread_self()) &&
                 pthread_equal(m->events[0].thread, pthread_self()) && m->events[0].result == 0 &&
                 m->events[0].calls.pcs && m->events[0].sec != 0;
            ok =
                ok && dce_pthread_mutex_unlock(&m) == 0 && m->events[1].calls.pcs && dce_pthread_mutex_destroy(&m) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Fork, HandlersRunInOrderAroundAFork)
{
    // The handlers capture nothing and stay registered when the test is over, so the string they
    // append to has static storage.
    static std::string order;
    // Each handler gets the first argument back as its own, which puts the number behind the
    // letter p, P or C. The prepare handlers run in order of registration, p1 then p2, whereas
    // those of pthread_atfork run in reverse.
    ASSERT_EQ(dce_pthread_atfork(
                  const_cast<char *>("1"), [](void *a) { order += "p" + std::string(static_cast<char *>(a)); },
                  [](void *a) { order += "P" + std::string(static_cast<char *>(a)); },
                  [](void *a) { order += "C" + std::string(static_cast<char *>(a)); }),
              0);
    // The child handler is null and is passed over, so the child sees p1p2C1 with no C2.
    ASSERT_EQ(dce_pthread_atfork(
                  const_cast<char *>("2"), [](void *a) { order += "p" + std::string(static_cast<char *>(a)); },
                  [](void *a) { order += "P" + std::string(static_cast<char *>(a)); }, nullptr),
              0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // the child runs its handlers and still has a working global lock
        bool ok = order == "p1p2C1" && dce_pthread_lock_global_np() == 0 && dce_pthread_unlock_global_np() == 0;
        // _exit leaves without the exit handlers and without flushing output buffers copied from
        // the parent, so nothing is printed twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child appended its C1 to its own copy of the string, so the parent sees just the prepare
    // and parent handlers.
    EXPECT_EQ(order, "p1p2P1P2");
}

} // namespace
