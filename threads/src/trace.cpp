// Diagnostic trace lines: time, pid/tid, the call, and the caller's stack as symbol names.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <string>
#include <sys/time.h>

namespace dcethreads {

namespace {

// Index of the first frame after the layer's entry, whose return address into the entry
// is `into_entry`; a sanitizer may add frames of its own before it.
int first_caller_frame(void *const *pcs, int n, void *into_entry)
{
    for (int i = 0; i < n; ++i)
        if (pcs[i] == into_entry)
            return i + 1;
    return n < 2 ? n : 2;
}

std::string stack_text(void *const *pcs, int first, int n, long budget)
{
    std::string s;
    for (int i = first; i < n; ++i) {
        Dl_info info{};
        if (!s.empty())
            s += '>';
        if (dladdr(pcs[i], &info) && info.dli_sname) {
            s += info.dli_sname;
        } else { // no symbol name: the address
            char at[24];
            std::snprintf(at, sizeof at, "0x%lx", reinterpret_cast<unsigned long>(pcs[i]));
            s += at;
        }
        if (static_cast<long>(s.size()) >= budget - 1)
            break;
    }
    if (budget > 0 && static_cast<long>(s.size()) > budget - 1)
        s.resize(static_cast<size_t>(budget - 1));
    return s;
}

} // namespace

// not inlined: the frames skipped are this one and the entry that called it
[[gnu::noinline]] void trace(TraceCategory cat, const char *fmt, ...)
{
    long budget = trace_budget[cat];
    if (budget <= 0)
        return;
    void *pcs[64];
    int n = backtrace(pcs, 64);
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        tv = timeval{};
    char call[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(call, sizeof call, fmt, ap);
    va_end(ap);
    std::string stack = stack_text(pcs, first_caller_frame(pcs, n, __builtin_return_address(0)), n, budget);
    std::fprintf(stderr, "%.8lx %.8lx pid %d/tid %lu: %s: %s\n", static_cast<unsigned long>(tv.tv_sec),
                 static_cast<unsigned long>(tv.tv_usec), static_cast<int>(debug_pid),
                 static_cast<unsigned long>(pthread_self()), call, stack.c_str());
}

[[gnu::noinline]] void fill_stack_buffer(Tcb *t)
{
    void *pcs[kStackSlots + 8];
    int n = backtrace(pcs, kStackSlots + 8);
    int first = first_caller_frame(pcs, n, __builtin_return_address(0));
    for (int i = 0; i < kStackSlots; ++i)
        t->stack[i] = first + i < n ? pcs[first + i] : nullptr;
    t->stack_filled = true;
}

} // namespace dcethreads
