// Stand-ins for the agent program's trace and fatal exit, for the query tests.
#include "query_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex lock;
std::vector<std::string> lines;
} // namespace

void agent_trace_at(const char *, int, const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(buf);
}

[[noreturn]] void agent_out_of_memory(int, const char *) { std::abort(); }

std::vector<std::string> take_trace()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
}
