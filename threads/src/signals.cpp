// Synchronous signals turned into exceptions of the faulting thread, and the
// signal-to-cancel watcher.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace dcethreads {

namespace {

// One handled signal. A row with sig 0 ends its table; previous keeps the action found at install,
// which is used when no exception can be raised.
struct SignalRow {
    int sig;
    exc_exception_t *exc;
    struct sigaction previous;
};

// SIGEMT does not exist on Linux
SignalRow sync_terminal_sigs[] = {{SIGFPE, &exc_e_aritherr, {}}, {0, nullptr, {}}};
// Installed on request by dce_pthread_cmasignals_np, whereas the table above goes in with
// install_terminal_signals. SIGBUS and SIGSEGV raise the same exception.
SignalRow sync_CMA_sigs[] = {{SIGILL, &exc_e_illinstr, {}},
                             {SIGBUS, &exc_e_illaddr, {}},
                             {SIGSEGV, &exc_e_illaddr, {}},
                             {SIGABRT, &exc_e_SIGIOT, {}},
                             {0, nullptr, {}}};
// With SIGPIPE ignored, a write to a closed connection fails with EPIPE instead of ending the
// process.
const int ignored_async_terminal_sigs[] = {SIGXFSZ, SIGSYS, SIGPIPE};

SignalRow *find_row(int sig)
{
    for (SignalRow *table : {sync_terminal_sigs, sync_CMA_sigs})
        for (SignalRow *r = table; r->sig; ++r)
            if (r->sig == sig)
                return r;
    return nullptr;
}

// Raises the row's exception if the thread has a control block, and otherwise passes the signal on
// to the action that was there before.
void sync_signal_handler(int sig, siginfo_t *info, void *context)
{
    SignalRow *row = find_row(sig);
    if (!row)
        return;
    if (inited.load(std::memory_order_acquire)) {
        // The key is read directly, since self_tcb would allocate and register a block in the
        // middle of a signal handler.
        if (auto *t = static_cast<Tcb *>(pthread_getspecific(tcb_key))) {
            t->in_signal = true;
            exc_raise(row->exc); // leaves the handler for the thread's innermost frame
        }
    }
    const struct sigaction &prev = row->previous;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction)
            prev.sa_sigaction(sig, info, context);
        return;
    }
    // SIG_IGN and SIG_DFL are markers and not functions, so both are sorted out before the handler
    // is called.
    if (prev.sa_handler == SIG_IGN)
        return;
    if (prev.sa_handler == SIG_DFL)
        _dce_pthread_abort_np(sig);
    prev.sa_handler(sig);
}

// Returns 0 or the errno of the first failure; rows before the failing one stay installed.
int install(SignalRow *table)
{
    for (SignalRow *r = table; r->sig; ++r) {
        struct sigaction sa {};
        sa.sa_sigaction = sync_signal_handler;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        struct sigaction prev {};
        if (sigaction(r->sig, &sa, &prev) != 0)
            return errno;
        // Without this test a second install would store our own handler as previous, and passing
        // a signal on would call itself without end.
        if (prev.sa_sigaction != sync_signal_handler) // installed twice: keep the first previous
            r->previous = prev;
    }
    return 0;
}

// -- signal to cancel -----------------------------------------------------------------

pthread_mutex_t stc_mutex = PTHREAD_MUTEX_INITIALIZER;
struct Watch {
    sigset_t set;
    pthread_t target;
};
Watch watch;
pthread_t watcher{};
bool watcher_running = false;
std::atomic<bool> watcher_stop{false};

// Each signal of the set that arrives sends one cancel to the target. The result is not looked at,
// so the watcher goes on after the target has ended.
void *watch_signals(void *p)
{
    // A private copy, because a later call refills watch for the next watcher.
    Watch w = *static_cast<Watch *>(p);
    for (;;) {
        int sig = 0;
        // The stop flag is tested after sigwait because the stop request itself arrives as a
        // signal, which must not cancel the target.
        if (sigwait(&w.set, &sig) != 0 || watcher_stop.load())
            return nullptr;
        dce_pthread_cancel(w.target);
    }
}

} // namespace

void install_terminal_signals()
{
    DCE_CHECK(install(sync_terminal_sigs) == 0, "r == 0, pthread_init install_sync_sig");
    for (int sig : ignored_async_terminal_sigs) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        DCE_CHECK(sigaction(sig, &sa, nullptr) == 0, "r == 0, pthread_init ignore_async_sig");
    }
}

} // namespace dcethreads

using namespace dcethreads;

extern "C" {

int dce_pthread_cmasignals_np(void)
{
    ensure_init();
    int r = install(sync_CMA_sigs);
    return r ? fail(r) : 0;
}

int dce_pthread_signal_to_cancel_np(sigset_t *set, dce_pthread_t *thread)
{
    ensure_init();
    if (!set || !thread)
        return fail(EINVAL);
    // With alerts off, no alert can be raised while stc_mutex is held, which would leave it
    // locked.
    int was = set_cancel_quiet(DCE_CANCEL_OFF);
    pthread_mutex_lock(&stc_mutex);
    if (watcher_running) {
        // wake the watcher with a signal of its own set; it sees the stop flag and ends
        watcher_stop = true;
        // Finds the lowest signal in the old set: for SIGINT (2) and SIGTERM (15) the loop ends
        // with 2.
        int stop_sig = 0;
        for (int s = 1; s < NSIG && !stop_sig; ++s)
            if (sigismember(&watch.set, s) == 1)
                stop_sig = s;
        // Joining makes sense only once the wake-up signal has been sent; without it the join
        // could wait forever.
        if (stop_sig && pthread_kill(watcher, stop_sig) == 0)
            pthread_join(watcher, nullptr);
        else
            pthread_detach(watcher);
        watcher_running = false;
        watcher_stop = false;
    }
    watch.set = *set;
    watch.target = *thread;
    int r = 0;
    // the watcher starts with the set blocked, as sigwait needs
    sigset_t old;
    // A new thread inherits its creator's signal mask. The set is therefore blocked just for the
    // creation, and the caller's own mask is put back right after it.
    pthread_sigmask(SIG_BLOCK, set, &old);
    r = pthread_create(&watcher, &default_attr.platform, watch_signals, &watch);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (r == 0)
        watcher_running = true;
    pthread_mutex_unlock(&stc_mutex);
    set_cancel_quiet(was);
    return r ? fail(r) : 0;
}

} // extern "C"
