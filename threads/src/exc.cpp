// Exception objects, per-thread frame chains, raise and report.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

// Delivers exceptions by a jump through a per-thread chain of frames. exc_push_ctx makes the
// caller's frame the innermost one; exc_raise copies the exception into that frame, unlinks it and
// jumps to its saved context. exc_pop_ctx closes a frame and raises again if its exception is
// still pending, which moves it one frame outward. With no frame left, a raise ends the thread for
// an exit or an alert and the process for anything else.
#define EXC_STATUS_OBJECT(name, code)                                                                                  \
    exc_exception_t name = {EXC_KIND_STATUS, 0, code, {'E', 'X', 'g', '2'}, EXC_VERSION, {0, 0, 0, 0}};

extern "C" {
// Matching goes by kind and code, not by address, so a copy of one of these objects still matches
// the original.
EXC_STATUS_OBJECT(exc_e_uninitexc, 0x177db003)
EXC_STATUS_OBJECT(exc_e_illaddr, 0x177db005)
EXC_STATUS_OBJECT(exc_e_exquota, 0x177db006)
EXC_STATUS_OBJECT(exc_e_insfmem, 0x177db007)
EXC_STATUS_OBJECT(exc_e_nopriv, 0x177db008)
EXC_STATUS_OBJECT(exc_e_illinstr, 0x177db00a)
EXC_STATUS_OBJECT(exc_e_resaddr, 0x177db00b)
EXC_STATUS_OBJECT(exc_e_privinst, 0x177db00c)
EXC_STATUS_OBJECT(exc_e_resoper, 0x177db00d)
EXC_STATUS_OBJECT(exc_e_SIGTRAP, 0x177db00e)
EXC_STATUS_OBJECT(exc_e_SIGIOT, 0x177db00f)
EXC_STATUS_OBJECT(exc_e_SIGEMT, 0x177db010)
EXC_STATUS_OBJECT(exc_e_aritherr, 0x177db011)
EXC_STATUS_OBJECT(exc_e_SIGSYS, 0x177db012)
EXC_STATUS_OBJECT(exc_e_SIGPIPE, 0x177db013)
EXC_STATUS_OBJECT(exc_e_excpu, 0x177db014)
EXC_STATUS_OBJECT(exc_e_exfilsiz, 0x177db015)
EXC_STATUS_OBJECT(exc_e_intovf, 0x177db016)
EXC_STATUS_OBJECT(exc_e_intdiv, 0x177db017)
EXC_STATUS_OBJECT(exc_e_fltovf, 0x177db018)
EXC_STATUS_OBJECT(exc_e_fltdiv, 0x177db019)
EXC_STATUS_OBJECT(exc_e_fltund, 0x177db01a)
EXC_STATUS_OBJECT(exc_e_decovf, 0x177db01b)
EXC_STATUS_OBJECT(exc_e_subrng, 0x177db01c)
EXC_STATUS_OBJECT(cma_e_alerted, 0x177db030)
EXC_STATUS_OBJECT(cma_e_assertion, 0x177db031)
EXC_STATUS_OBJECT(cma_e_badparam, 0x177db032)
EXC_STATUS_OBJECT(cma_e_bugcheck, 0x177db033)
EXC_STATUS_OBJECT(cma_e_exit_thread, 0x177db034)
EXC_STATUS_OBJECT(cma_e_existence, 0x177db035)
EXC_STATUS_OBJECT(cma_e_in_use, 0x177db036)
EXC_STATUS_OBJECT(cma_e_use_error, 0x177db037)
EXC_STATUS_OBJECT(cma_e_wrongmutex, 0x177db038)
EXC_STATUS_OBJECT(cma_e_stackovf, 0x177db039)
EXC_STATUS_OBJECT(cma_e_nostackmem, 0x177db03a)
EXC_STATUS_OBJECT(cma_e_notcmastack, 0x177db03b)
EXC_STATUS_OBJECT(cma_e_unimp, 0x177db03d)
EXC_STATUS_OBJECT(cma_e_inialrpro, 0x177db03e)
EXC_STATUS_OBJECT(cma_e_defer_q_full, 0x177db03f)
EXC_STATUS_OBJECT(cma_e_signal_q_full, 0x177db040)
EXC_STATUS_OBJECT(cma_e_alert_nesting, 0x177db041)
}

using namespace dcethreads;

namespace {

// Only a frame marked this way has its call record, signal mask and cancel fields used; the mark
// must be in place before exc_push_ctx runs.
bool has_marker(const exc_context_t *f) { return std::memcmp(f->marker, "used", 4) == 0; }

// fills a catalogue text's "%1$08X" with a value
std::string fill(const char *text, uintptr_t value, int width)
{
    std::string s = text;
    auto at = s.find("%1$08X");
    if (at != std::string::npos) {
        char hex[32];
        // With width 8 a value of 0x1F becomes 0000001F; the width written in the text itself is
        // not used.
        std::snprintf(hex, sizeof hex, "%0*lX", width, static_cast<unsigned long>(value));
        s.replace(at, 6, hex);
    }
    return s;
}

std::string text_of(unsigned long code)
{
    unsigned char buf[256];
    int st;
    dce_cma_error_inq_text(code, buf, &st);
    return reinterpret_cast<char *>(buf);
}

} // namespace

extern "C" {

int exc_matches(const exc_exception_t *a, const exc_exception_t *b)
{
    return a->kind == b->kind && a->value == b->value;
}

void exc_push_ctx(exc_context_t *frame)
{
    Tcb *t = self_tcb();
    if (has_marker(frame)) {
        frame->call_record = nullptr;
        pthread_sigmask(SIG_BLOCK, nullptr, &frame->mask);
        frame->cancel_state = t->cancel_enabled ? 1 : 0;
        frame->cancel_type = t->cancel_async ? 1 : 0;
        frame->saved = 1;
    }
    frame->link = t->frame;
    t->frame = frame;
    frame->state = EXC_STATE_ACTIVE;
}

void exc_pop_ctx(exc_context_t *frame)
{
    Tcb *t = self_tcb();
    t->frame = frame->link;
    int state = frame->state;
    frame->state = EXC_STATE_POPPED;
    if (state == EXC_STATE_RAISED) {
        exc_exception_t pending = frame->exc;
        // The frame is already unlinked, so this raise goes to the enclosing frame, or takes the
        // path without a frame if there is none.
        exc_raise(&pending);
    }
}

void exc_raise(exc_exception_t *exc)
{
    Tcb *t = self_tcb();
    // A null pointer or an unknown kind is raised as exc_e_uninitexc, so the code below can rely
    // on a valid object.
    if (!exc || (exc->kind != EXC_KIND_ADDRESS && exc->kind != EXC_KIND_STATUS)) {
        get_call_record(&t->calls);
        exc = &exc_e_uninitexc;
    }
    if (trace_budget[kException] > 0) {
        if (exc->kind == EXC_KIND_ADDRESS)
            trace(kException, "exc_raise(exception address: 0x%.16lx)", static_cast<unsigned long>(exc->value));
        else
            trace(kException, "exc_raise(exception number: 0x%lx)", static_cast<unsigned long>(exc->value));
    }
    // a raise from a signal handler takes no call record: that would allocate
    bool in_signal = t->in_signal;
    // Control does not come back to the signal handler, so the flag must be cleared here or the
    // thread's next raise would also be taken for one from a handler.
    t->in_signal = false;
    exc_context_t *frame = t->frame;
    if (!frame) {
        if (!t->stack_filled && !in_signal)
            fill_stack_buffer(t);
        if (exc_matches(exc, &cma_e_exit_thread)) {
            get_call_record(&t->calls);
            dce_pthread_exit(t->exit_value);
        }
        if (exc_matches(exc, &cma_e_alerted)) {
            t->exit_value = reinterpret_cast<void *>(-1L);
            dce_pthread_exit(t->exit_value);
        }
        if (exc_matches(exc, &exc_e_SIGPIPE))
            _dce_pthread_abort_np(SIGPIPE);
        if (exc_matches(exc, &exc_e_SIGSYS))
            _dce_pthread_abort_np(SIGSYS);
        _dce_pthread_abort_np(SIGABRT);
    }
    frame->exc = *exc;
    frame->state = EXC_STATE_RAISED;
    // Unlinked before the jump, so that a raise from the code jumped to reaches the enclosing
    // frame and not this one again.
    t->frame = frame->link;
    if (has_marker(frame) && !in_signal) {
        if (!frame->call_record) {
            get_call_record(&t->calls);
            frame->call_record = &t->calls;
            fill_stack_buffer(t);
        }
        // Handing the record outward keeps the place of the first raise: when exc_pop_ctx raises
        // again, the outer frame already has a record and no new one is taken.
        if (frame->link && has_marker(frame->link))
            frame->link->call_record = frame->call_record;
    }
    siglongjmp(frame->jmp, 1);
}

void exc_raise_status(unsigned long status)
{
    exc_exception_t e = {EXC_KIND_STATUS, 0, status, {'E', 'X', 'g', '2'}, EXC_VERSION, {0, 0, 0, 0}};
    // A local object is enough because exc_raise copies it into the frame before jumping.
    exc_raise(&e);
}

void exc_restore_state(exc_context_t *frame)
{
    if (!has_marker(frame) || frame->saved != 1)
        return;
    Tcb *t = self_tcb();
    pthread_sigmask(SIG_SETMASK, &frame->mask, nullptr);
    set_cancel_quiet(frame->cancel_state);
    (void)t;
}

void exc_report(exc_exception_t *exc)
{
    std::fflush(stdout);
    std::string text;
    if (exc->kind == EXC_KIND_ADDRESS) {
        std::string t = text_of(0x177db001);
        text = fill(t.c_str(), exc->value, 16);
    } else if (exc->value > 65535) {
        text = text_of(exc->value);
    } else if (exc->value <= EHWPOISON) {
        text = std::strerror(static_cast<int>(exc->value));
    } else {
        // Values above EHWPOISON and up to 65535 are treated neither as errno numbers nor as
        // catalogue codes: 40000 is filled into a generic text as 00009C40.
        text = fill(text_of(0x177db080).c_str(), exc->value, 8);
    }
    std::fprintf(stderr, "Exception: %s\n", text.c_str());
}

} // extern "C"
