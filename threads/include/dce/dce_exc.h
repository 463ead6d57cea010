/* DCE exception frames: TRY / CATCH / CATCH_ALL / FINALLY / ENDTRY, RAISE and RERAISE.
 *
 * Frames are chained per thread and built on sigsetjmp, so a raise leaves every frame
 * between it and the handler without running C++ destructors: code inside a TRY body
 * must not own objects with destructors across a call that may raise. A body must not
 * leave its block by return, break or goto. Locals changed in the body and read in a
 * handler must be volatile.
 *
 *   TRY
 *       work();
 *   CATCH (exc_e_insfmem)
 *       report();
 *   FINALLY
 *       release();
 *   ENDTRY
 */
#ifndef DCE_DCE_EXC_H
#define DCE_DCE_EXC_H

#include <setjmp.h>
#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXC_KIND_ADDRESS 0x02130455u
#define EXC_KIND_STATUS 0x02130456u
#define EXC_VERSION 2u

/* kind, value (an address at full width, or a status code), sentinel "EXg2", version 2 */
typedef struct exc_exception {
    uint32_t kind;
    uint32_t pad;
    uintptr_t value;
    char sentinel[4];
    uint32_t version;
    uint32_t reserved[4];
} exc_exception_t;
typedef exc_exception_t EXCEPTION;

#define EXC_STATE_RAISED 0
#define EXC_STATE_ACTIVE 1
#define EXC_STATE_HANDLED 2
#define EXC_STATE_POPPED 3

typedef struct exc_context {
    sigjmp_buf jmp;
    struct exc_context *link;
    exc_exception_t exc;
    volatile int state;
    char sentinel[4];
    uint32_t version;
    char marker[4]; /* "used": the fields below are kept */
    int saved;      /* 1 when the thread's state at push time is kept */
    void *call_record;
    int cancel_state;
    int cancel_type;
    sigset_t mask;
} exc_context_t;

/* the predefined status exceptions */
extern exc_exception_t exc_e_uninitexc, exc_e_illaddr, exc_e_exquota, exc_e_insfmem, exc_e_nopriv, exc_e_illinstr,
    exc_e_resaddr, exc_e_privinst, exc_e_resoper, exc_e_SIGTRAP, exc_e_SIGIOT, exc_e_SIGEMT, exc_e_aritherr,
    exc_e_SIGSYS, exc_e_SIGPIPE, exc_e_excpu, exc_e_exfilsiz, exc_e_intovf, exc_e_intdiv, exc_e_fltovf, exc_e_fltdiv,
    exc_e_fltund, exc_e_decovf, exc_e_subrng, cma_e_alerted, cma_e_assertion, cma_e_badparam, cma_e_bugcheck,
    cma_e_exit_thread, cma_e_existence, cma_e_in_use, cma_e_use_error, cma_e_wrongmutex, cma_e_stackovf,
    cma_e_nostackmem, cma_e_notcmastack, cma_e_unimp, cma_e_inialrpro, cma_e_defer_q_full, cma_e_signal_q_full,
    cma_e_alert_nesting;

/* Links the frame in as the thread's innermost one. */
void exc_push_ctx(exc_context_t *frame);
/* Unlinks the frame; an exception that reached it and was not handled is raised again
 * in the enclosing frame. */
void exc_pop_ctx(exc_context_t *frame);
/* Transfers control to the innermost frame; with none, ends the thread (exit and alert)
 * or the process (by the exception's signal). */
void exc_raise(exc_exception_t *exc) __attribute__((noreturn));
void exc_raise_status(unsigned long status) __attribute__((noreturn));
/* Writes "Exception: " and a description of the exception to standard error. */
void exc_report(exc_exception_t *exc);
/* Puts back the signal mask and cancel state kept at push time. */
void exc_restore_state(exc_context_t *frame);
/* Nonzero when both are the same exception (same kind and value). */
int exc_matches(const exc_exception_t *a, const exc_exception_t *b);

/* Text of a threads status code: "<text> (dce / thd)" and *status_out 0, or the
 * internal-error text and *status_out -1. The buffer holds at least 160 bytes. */
void dce_cma_error_inq_text(unsigned long status, unsigned char *buffer, int *status_out);

#define EXC__FRAME exc__frame

#define TRY                                                                                                            \
    {                                                                                                                  \
        exc_context_t EXC__FRAME;                                                                                      \
        EXC__FRAME.sentinel[0] = 'E';                                                                                  \
        EXC__FRAME.sentinel[1] = 'X';                                                                                  \
        EXC__FRAME.sentinel[2] = 'g';                                                                                  \
        EXC__FRAME.sentinel[3] = '2';                                                                                  \
        EXC__FRAME.version = EXC_VERSION;                                                                              \
        EXC__FRAME.marker[0] = 'u';                                                                                    \
        EXC__FRAME.marker[1] = 's';                                                                                    \
        EXC__FRAME.marker[2] = 'e';                                                                                    \
        EXC__FRAME.marker[3] = 'd';                                                                                    \
        exc_push_ctx(&EXC__FRAME);                                                                                     \
        if (!sigsetjmp(EXC__FRAME.jmp, 0)) {

#define CATCH(e)                                                                                                       \
    }                                                                                                                  \
    else if (exc_matches(&EXC__FRAME.exc, &(e)))                                                                       \
    {                                                                                                                  \
        EXC__FRAME.state = EXC_STATE_HANDLED;

#define CATCH_ALL                                                                                                      \
    }                                                                                                                  \
    else                                                                                                               \
    {                                                                                                                  \
        EXC__FRAME.state = EXC_STATE_HANDLED;

#define FINALLY                                                                                                        \
    }                                                                                                                  \
    if (EXC__FRAME.state == EXC_STATE_ACTIVE)                                                                          \
        exc_pop_ctx(&EXC__FRAME);                                                                                      \
    {

#define ENDTRY                                                                                                         \
    }                                                                                                                  \
    if (EXC__FRAME.state == EXC_STATE_ACTIVE || EXC__FRAME.state == EXC_STATE_RAISED)                                  \
        exc_pop_ctx(&EXC__FRAME);                                                                                      \
    else if (EXC__FRAME.state == EXC_STATE_HANDLED)                                                                    \
        exc_restore_state(&EXC__FRAME);                                                                                \
    }

#define RAISE(e) exc_raise(&(e))
/* inside a handler: the exception being handled, and raising it again */
#define THIS_CATCH (&EXC__FRAME.exc)
#define RERAISE exc_raise(&EXC__FRAME.exc)

#ifdef __cplusplus
}
#endif

#endif
