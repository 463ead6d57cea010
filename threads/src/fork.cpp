// Fork handlers: the layer's own list, run around a fork under fork_mutex and the
// allocator lock, in that order.
#include "internal.h"

#include <csignal>
#include <new>

namespace dcethreads {

namespace {

// Runs registered handlers around a fork, holding the list's mutex from fork_prepare until
// fork_parent or fork_child lets it go. All three phases walk the list in order of registration. A
// handler must not register another one, since that would wait for the mutex its own thread holds.
struct ForkRecord {
    void *arg;
    void (*prepare)(void *);
    void (*parent)(void *);
    void (*child)(void *);
    ForkRecord *next;
    ForkRecord *prev;
};

pthread_mutex_t fork_mutex = PTHREAD_MUTEX_INITIALIZER;
ForkRecord *first = nullptr;
ForkRecord *last = nullptr;

} // namespace

void fork_prepare()
{
    pthread_mutex_lock(&fork_mutex);
    for (ForkRecord *r = first; r; r = r->next)
        if (r->prepare)
            r->prepare(r->arg);
    // Taken after the prepare handlers, so they can still allocate; the other two phases release
    // it before their handlers.
    if (malloc_lock_hook)
        malloc_lock_hook();
    lock_alerts();
}

void fork_parent()
{
    unlock_alerts();
    if (malloc_unlock_hook)
        malloc_unlock_hook();
    for (ForkRecord *r = first; r; r = r->next)
        if (r->parent)
            r->parent(r->arg);
    pthread_mutex_unlock(&fork_mutex);
}

void fork_child()
{
    unlock_alerts();
    if (malloc_unlock_hook)
        malloc_unlock_hook();
    for (ForkRecord *r = first; r; r = r->next)
        if (r->child)
            r->child(r->arg);
    pthread_mutex_unlock(&fork_mutex);
    // The child has only the forking thread, so a global lock held by another thread would never
    // be released.
    reinit_global_lock();
}

} // namespace dcethreads

using namespace dcethreads;

extern "C" int dce_pthread_atfork(void *arg, void (*prepare)(void *), void (*parent)(void *), void (*child)(void *))
{
    ensure_init();
    sigset_t all, old;
    sigfillset(&all);
    // synchronous signals stay deliverable
    for (int sig : {SIGILL, SIGBUS, SIGSEGV, SIGFPE, SIGABRT})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int was = set_cancel_quiet(DCE_CANCEL_OFF);
    pthread_mutex_lock(&fork_mutex);
    auto *r = new (std::nothrow) ForkRecord{arg, prepare, parent, child, nullptr, last};
    if (r) {
        if (last)
            last->next = r;
        else
            first = r;
        last = r;
    }
    pthread_mutex_unlock(&fork_mutex);
    set_cancel_quiet(was);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Raised only after mutex, cancelability and signal mask are restored, because the raise does
    // not return.
    if (!r)
        exc_raise(&exc_e_insfmem);
    return 0;
}
