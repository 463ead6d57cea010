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

constexpr int kSkippedFrames = 2;  // trace() and the layer entry that called it

std::string stack_text(long budget)
{
    void *pcs[64];
    int n = backtrace(pcs, 64);
    std::string s;
    for (int i = kSkippedFrames; i < n; ++i) {
        Dl_info info{};
        const char *name = dladdr(pcs[i], &info) && info.dli_sname ? info.dli_sname : "?";
        if (!s.empty())
            s += '>';
        s += name;
        if (static_cast<long>(s.size()) >= budget - 1)
            break;
    }
    if (budget > 0 && static_cast<long>(s.size()) > budget - 1)
        s.resize(static_cast<size_t>(budget - 1));
    return s;
}

}  // namespace

void trace(TraceCategory cat, const char *fmt, ...)
{
    long budget = trace_budget[cat];
    if (budget <= 0)
        return;
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        tv = timeval{};
    char call[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(call, sizeof call, fmt, ap);
    va_end(ap);
    std::string stack = stack_text(budget);
    std::fprintf(stderr, "%.8lx %.8lx pid %d/tid %lu: %s: %s\n", static_cast<unsigned long>(tv.tv_sec),
                 static_cast<unsigned long>(tv.tv_usec), static_cast<int>(debug_pid),
                 static_cast<unsigned long>(pthread_self()), call, stack.c_str());
}

void fill_stack_buffer(Tcb *t)
{
    void *pcs[kStackSlots + kSkippedFrames];
    int n = backtrace(pcs, kStackSlots + kSkippedFrames);
    for (int i = 0; i < kStackSlots; ++i)
        t->stack[i] = i + kSkippedFrames < n ? pcs[i + kSkippedFrames] : nullptr;
    t->stack_filled = true;
}

}  // namespace dcethreads
