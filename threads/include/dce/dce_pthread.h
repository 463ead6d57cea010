/* The DCE draft-4 thread interface on POSIX threads.
 *
 * Every dce_pthread_* entry initialises the layer on its first call, and returns 0 (or
 * the asked-for value) on success and -1 with errno set on failure, as draft-4 callers
 * expect. Handles of attributes, mutexes and conditions are one word: the address of a
 * record that the layer owns. Cancellation is delivered as an alert: dce_pthread_cancel
 * marks the thread, and the thread raises cma_e_alerted (<dce/dce_exc.h>) at its next
 * cancellation point of this layer (testcancel, condition waits, delay, join). */
#ifndef DCE_DCE_PTHREAD_H
#define DCE_DCE_PTHREAD_H

#include <pthread.h>
#include <signal.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_t dce_pthread_t;
typedef pthread_key_t dce_pthread_key_t;
typedef pthread_once_t dce_pthread_once_t;
#define dce_pthread_once_init PTHREAD_ONCE_INIT

typedef void *dce_pthread_addr_t;
typedef dce_pthread_addr_t (*dce_pthread_startroutine_t)(dce_pthread_addr_t arg);
typedef void (*dce_pthread_initroutine_t)(void);
typedef void (*dce_pthread_destructor_t)(dce_pthread_addr_t value);

typedef struct dce_pthread_attr_rec *dce_pthread_attr_t;
typedef struct dce_pthread_mutex_rec *dce_pthread_mutex_t;
typedef struct dce_pthread_mutexattr_rec *dce_pthread_mutexattr_t;
typedef struct dce_pthread_cond_rec *dce_pthread_cond_t;
typedef struct dce_pthread_condattr_rec *dce_pthread_condattr_t;

/* the built-in default attribute objects */
extern dce_pthread_attr_t dce_pthread_attr_default;
extern dce_pthread_mutexattr_t dce_pthread_mutexattr_default;
extern dce_pthread_condattr_t dce_pthread_condattr_default;

/* mutex kinds */
#define DCE_MUTEX_FAST_NP 0
#define DCE_MUTEX_NONRECURSIVE_NP 1
#define DCE_MUTEX_RECURSIVE_NP 2

/* cancelability values of setcancel and setasynccancel */
#define DCE_CANCEL_OFF 0
#define DCE_CANCEL_ON 1

/* threads */
int dce_pthread_create(dce_pthread_t *thread, dce_pthread_attr_t attr, dce_pthread_startroutine_t start,
                       dce_pthread_addr_t arg);
int dce_pthread_join(dce_pthread_t thread, dce_pthread_addr_t *status);
int dce_pthread_detach(dce_pthread_t *thread);
void dce_pthread_exit(dce_pthread_addr_t status) __attribute__((noreturn));
dce_pthread_t dce_pthread_self(void);
int dce_pthread_equal(dce_pthread_t a, dce_pthread_t b);
int dce_pthread_equal_np(dce_pthread_t a, dce_pthread_t b);
unsigned long dce_pthread_getunique_np(dce_pthread_t *thread);
void dce_pthread_yield(void);
int dce_pthread_once(dce_pthread_once_t *once_block, dce_pthread_initroutine_t routine);
int dce_pthread_is_multithreaded_np(void);
int dce_pthread_getprio(dce_pthread_t thread);
int dce_pthread_setprio(dce_pthread_t thread, int priority);
int dce_pthread_getscheduler(dce_pthread_t thread);
int dce_pthread_setscheduler(dce_pthread_t thread, int policy, int priority);

/* thread attributes: getters take the handle, setters its address */
int dce_pthread_attr_create(dce_pthread_attr_t *attr);
int dce_pthread_attr_delete(dce_pthread_attr_t *attr);
long dce_pthread_attr_getstacksize(dce_pthread_attr_t attr);
int dce_pthread_attr_setstacksize(dce_pthread_attr_t *attr, long size);
int dce_pthread_attr_getprio(dce_pthread_attr_t attr);
int dce_pthread_attr_setprio(dce_pthread_attr_t *attr, int priority);
int dce_pthread_attr_getsched(dce_pthread_attr_t attr);
int dce_pthread_attr_setsched(dce_pthread_attr_t *attr, int policy);
int dce_pthread_attr_getscope_np(dce_pthread_attr_t attr);
int dce_pthread_attr_setscope_np(dce_pthread_attr_t *attr, int scope);
int dce_pthread_attr_getinheritsched(dce_pthread_attr_t attr);
int dce_pthread_attr_setinheritsched(dce_pthread_attr_t *attr, int flag);

/* keys */
int dce_pthread_keycreate(dce_pthread_key_t *key, dce_pthread_destructor_t destructor);
int dce_pthread_setspecific(dce_pthread_key_t key, dce_pthread_addr_t value);
int dce_pthread_getspecific(dce_pthread_key_t key, dce_pthread_addr_t *value);

/* cancellation (alerts) */
int dce_pthread_cancel(dce_pthread_t thread);
void dce_pthread_testcancel(void);
int dce_pthread_setcancel(int state);
int dce_pthread_setasynccancel(int state);
int dce_pthread_signal_to_cancel_np(sigset_t *set, dce_pthread_t *thread);

/* time: intervals and absolute times are in the suite's clock (<dce/dce_clock.h>) */
int dce_pthread_get_expiration_np(struct timespec *interval, struct timespec *abstime);
int dce_pthread_delay_np(struct timespec *interval);

/* global lock, fork handlers, signals */
int dce_pthread_lock_global_np(void);
int dce_pthread_unlock_global_np(void);
int dce_pthread_atfork(void *arg, void (*prepare)(void *), void (*parent)(void *), void (*child)(void *));
int dce_pthread_cmasignals_np(void);
void _dce_pthread_abort_np(int sig) __attribute__((noreturn));
void pthread_cancellation_occurred(const char *text) __attribute__((noreturn));

/* mutexes: trylock answers 1 acquired, 0 busy, -1 error */
int dce_pthread_mutex_init(dce_pthread_mutex_t *mutex, dce_pthread_mutexattr_t attr);
int dce_pthread_mutex_destroy(dce_pthread_mutex_t *mutex);
int dce_pthread_mutex_lock(dce_pthread_mutex_t *mutex);
int dce_pthread_mutex_unlock(dce_pthread_mutex_t *mutex);
int dce_pthread_mutex_trylock(dce_pthread_mutex_t *mutex);
dce_pthread_t dce_pthread_mutex_getowner_np(dce_pthread_mutex_t *mutex);
int dce_pthread_mutexattr_create(dce_pthread_mutexattr_t *attr);
int dce_pthread_mutexattr_delete(dce_pthread_mutexattr_t *attr);
int dce_pthread_mutexattr_getkind_np(dce_pthread_mutexattr_t attr);
int dce_pthread_mutexattr_setkind_np(dce_pthread_mutexattr_t *attr, int kind);
int dce_pthread_mutexattr_toggle_trace_np(dce_pthread_mutexattr_t *attr, int *old);

/* condition variables: a timed wait that expires answers -1 with EAGAIN */
int dce_pthread_cond_init(dce_pthread_cond_t *cond, dce_pthread_condattr_t attr);
int dce_pthread_cond_destroy(dce_pthread_cond_t *cond);
int dce_pthread_cond_signal(dce_pthread_cond_t *cond);
int dce_pthread_cond_broadcast(dce_pthread_cond_t *cond);
int dce_pthread_cond_wait(dce_pthread_cond_t *cond, dce_pthread_mutex_t *mutex);
int dce_pthread_cond_timedwait(dce_pthread_cond_t *cond, dce_pthread_mutex_t *mutex, struct timespec *abstime);
int dce_pthread_condattr_create(dce_pthread_condattr_t *attr);
int dce_pthread_condattr_delete(dce_pthread_condattr_t *attr);
int dce_pthread_condattr_toggle_trace_np(dce_pthread_condattr_t *attr, int *old);

#ifdef __cplusplus
}
#endif

#endif
