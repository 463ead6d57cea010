// One-time initialisation of the layer, its fatal path and the fork handlers.
#include "internal.h"

#include <dce/dce_clock.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace dcethreads {

// Sets the layer up once, on the first entry that finds it uninitialised, and holds the exits
// taken when something cannot go on. Under init_mutex, init() reads the environment switches,
// prepares the default attributes, creates the control block key, installs the fork handlers and
// builds the global lock, then publishes the flag that ensure_init tests. A platform call that
// fails on the way mostly ends the process through assert_fail, which, like a malformed diagnostic
// variable, leads to _dce_pthread_abort_np.
std::atomic<int> inited{0};
pid_t debug_pid = 0;
long trace_budget[kCategories] = {};
long max_trace_budget = 0;
int fd_limit = 0;
int fd_limit_errno = 0;
std::atomic<int> malloc_on{1};
void (*malloc_lock_hook)() = nullptr;
void (*malloc_unlock_hook)() = nullptr;

namespace {

pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;
// the thread running init() may call layer entries before the flag is published
thread_local bool initialising = false;
dce_pthread_mutex_t global_np_mutex = nullptr;

// The pid recorded by init() is the parent's and would be wrong in a forked child.
void child_records_pid(void *) { debug_pid = getpid(); }

[[noreturn]] void bad_variable(const char *name, const char *value, bool empty)
{
    if (empty)
        std::fprintf(stderr, "ERROR: %s is not set to a number\n", name);
    else
        std::fprintf(stderr, "ERROR: %s is not a valid number(%s)\n", name, value);
    _dce_pthread_abort_np(SIGABRT);
}

void read_diagnostic_variables()
{
    // The order must match TraceCategory, because the index of a name is also the index of its
    // budget.
    static const char *const names[kCategories] = {"DEBUG_PTHREAD_COND",          "DEBUG_PTHREAD_MUTEX",
                                                   "DEBUG_PTHREAD_MUTEX_LOCKING", "DEBUG_PTHREAD_CANCELABILITY",
                                                   "DEBUG_PTHREAD_CANCEL",        "DEBUG_PTHREAD_EXCEPTION"};
    for (int i = 0; i < kCategories; ++i) {
        const char *v = std::getenv(names[i]);
        if (!v)
            continue;
        if (!*v)
            bad_variable(names[i], v, true);
        char *end = nullptr;
        errno = 0;
        long n = std::strtol(v, &end, 10);
        // strtol alone would accept a leading space or sign, so the first character must be a
        // digit: 200 passes, while +200, 20x and a value that overflows long are fatal.
        if (*end || errno || n < 0 || !(*v >= '0' && *v <= '9'))
            bad_variable(names[i], v, false);
        trace_budget[i] = n;
        if (n > max_trace_budget)
            max_trace_budget = n;
    }
}

void adjust_system_limits()
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        fd_limit_errno = errno;
        return;
    }
    // Stays in force if the raise to the hard limit fails; fd_limit_errno then keeps the cause and
    // initialisation goes on.
    fd_limit = static_cast<int>(rl.rlim_cur);
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        fd_limit_errno = errno;
        return;
    }
    fd_limit = static_cast<int>(raised.rlim_cur);
}

void init_attr_platform(AttrRec &a, const char *what_init, const char *what_stack)
{
    DCE_CHECK(pthread_attr_init(&a.platform) == 0, what_init);
    DCE_CHECK(platform_stacksize(a.stacksize) == 0 &&
                  pthread_attr_setstacksize(&a.platform, platform_stack(a.stacksize)) == 0,
              what_stack);
    // Linux refuses a priority under SCHED_OTHER and process scope: the record keeps
    // both, the platform object keeps what Linux accepts
    sched_param sp{};
    pthread_attr_getschedparam(&a.platform, &sp);
    sp.sched_priority = a.prio;
    (void)pthread_attr_setschedparam(&a.platform, &sp);
    (void)pthread_attr_setscope(&a.platform, a.scope);
    if (pthread_attr_setinheritsched(&a.platform, a.inherit) != 0)
        inheritsched_supported = false;
    int policy = SCHED_OTHER;
    pthread_attr_getschedpolicy(&a.platform, &policy);
    a.policy = policy;
}

} // namespace

int fail(int err)
{
    errno = err;
    return -1;
}

void assert_fail(const char *text, const char *file, int line)
{
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "pthread assertion failure: %s in %s at %d\n", text, file, line);
    // snprintf gives the untruncated length, so a message of 600 characters is cut to the 511 that
    // buf holds.
    if (n > 0)
        (void)!write(2, buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
    _dce_pthread_abort_np(SIGABRT);
}

void reinit_global_lock()
{
    // The old handle is dropped, not destroyed: in a forked child the mutex may still be held by a
    // thread that does not exist there.
    global_np_mutex = nullptr;
    DCE_CHECK(
        dce_pthread_mutex_init(&global_np_mutex, reinterpret_cast<dce_pthread_mutexattr_t>(&mutexattr_recursive)) == 0,
        "r == 0, pthread_init initialize global mutex");
}

void init()
{
    // Checked before locking, as init_mutex is not recursive and a layer entry called from init()
    // would block on its own thread.
    if (initialising)
        return;
    DCE_CHECK(pthread_mutex_lock(&init_mutex) == 0, "r == 0, pthread_init locking init_mutex");
    if (inited.load(std::memory_order_acquire)) {
        DCE_CHECK(pthread_mutex_unlock(&init_mutex) == 0, "r == 0, pthread_init unlocking init_mutex");
        return;
    }
    initialising = true;

    if (std::getenv("DCE_MALLOC_OFF"))
        malloc_on = 0;

    if (const char *c = std::getenv("PTHREAD_CONCURRENCY")) {
        // Must precede init_attr_platform, which passes the scope on to the platform object.
        default_attr.scope = PTHREAD_SCOPE_PROCESS;
        (void)pthread_setconcurrency(std::atoi(c));
    }

    install_terminal_signals();
    init_attr_platform(default_attr, "r == 0, pthread_init initialize default attr",
                       "r == 0, pthread_init attr setstacksize");

    if (std::getenv("DCE_PTHREAD_TRACE_MUTEXES"))
        trace_all_mutexes = true;
    DCE_CHECK(pthread_mutexattr_init(&mutexattr_fast.platform) == 0, "r == 0, pthread_init initialize fast mutex attr");
    DCE_CHECK(pthread_mutexattr_init(&mutexattr_nonrecursive.platform) == 0,
              "r == 0, pthread_init initialize nonrecursive mutex attr");
    DCE_CHECK(pthread_mutexattr_init(&mutexattr_recursive.platform) == 0,
              "r == 0, pthread_init initialize recursive mutex attr");
    DCE_CHECK(pthread_condattr_init(&condattr_default.platform) == 0,
              "r == 0, pthread_init initialize default cond attr");
    if (std::getenv("DCE_PTHREAD_TRACE_CONDVARS"))
        trace_all_condvars = true;

    // The destructor frees a thread's control block when the thread ends; the key must exist
    // before self_tcb is called below.
    DCE_CHECK(pthread_key_create(&tcb_key, [](void *p) { release_tcb(static_cast<Tcb *>(p)); }) == 0,
              "r == 0, pthread_init creating TCB key");
    DCE_CHECK(pthread_atfork(fork_prepare, fork_parent, fork_child) == 0,
              "r == 0, pthread_init installing fork handlers");
    reinit_global_lock();
    adjust_system_limits();
    debug_pid = getpid();
    read_diagnostic_variables();

    // The release pairs with the acquire load in ensure_init, so a thread that sees 1 also sees
    // everything set up above. The calls below then pass ensure_init although init_mutex is still
    // held.
    inited.store(1, std::memory_order_release);
    initialising = false;
    (void)self_tcb();
    DCE_CHECK(dce_pthread_atfork(nullptr, nullptr, nullptr, child_records_pid) == 0,
              "r == 0, pthread_init installing fork handlers");
    DCE_CHECK(pthread_mutex_unlock(&init_mutex) == 0, "r == 0, pthread_init unlocking init_mutex");
}

void to_real_deadline(const timespec *suite, timespec *real) { dce_clock_to_real(suite, real); }

} // namespace dcethreads

using namespace dcethreads;

extern "C" {

void _dce_pthread_abort_np(int sig)
{
    struct sigaction sa {};
    // A handler or a blocked mask would keep the signal from ending the process, so both are
    // undone before it is sent.
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_kill(pthread_self(), sig);
    // a signal whose default is to continue, or one that arrives late
    ::raise(sig);
    // Reached when the default action of sig does not end the process, as with SIGCHLD, which is
    // ignored.
    std::abort();
}

void pthread_cancellation_occurred(const char *text)
{
    std::fprintf(stderr, "pid %d/tid %lu: ERROR! Thread was cancelled during non-cancellation point: %s\n",
                 static_cast<int>(getpid()), static_cast<unsigned long>(pthread_self()), text);
    _dce_pthread_abort_np(SIGABRT);
}

int dce_pthread_lock_global_np(void)
{
    ensure_init();
    // The mutex is made from the recursive attribute, so a thread may nest this call and owes one
    // unlock for each lock.
    return dce_pthread_mutex_lock(&global_np_mutex);
}

int dce_pthread_unlock_global_np(void)
{
    ensure_init();
    return dce_pthread_mutex_unlock(&global_np_mutex);
}

} // extern "C"
