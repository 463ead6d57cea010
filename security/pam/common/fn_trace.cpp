// The entry and exit lines of a function's trace, and whose thread writes them.
#include "pamcell/fn_trace.h"

#include <cstdlib>
#include <cstring>

namespace pamcell {

// Number of threads that have a writer set.
std::atomic<int> g_tracing_threads{0};

namespace {
thread_local trace_writer t_trace_writer = nullptr;
}

void set_trace_writer(trace_writer w)
{
    // Compares only whether each is null. Replacing one writer by another leaves the count alone;
    // null to a writer adds one, and the reverse takes one away.
    if (!t_trace_writer == !w) {
        t_trace_writer = w;
        return;
    }
    t_trace_writer = w;
    g_tracing_threads.fetch_add(w ? 1 : -1, std::memory_order_relaxed);
}

#ifndef PAMCELL_NO_TRACE
// The writer is remembered in the object, so the exit line goes to the same place even if the
// function changes its thread's writer meanwhile.
void fn_trace::enter(const char *name)
{
    name_ = name;
    kind_ = result::none;
    writer_ = t_trace_writer;
    if (writer_)
        writer_(">%s", name_);
}

void fn_trace::drop_text()
{
    if (kind_ == result::text)
        std::free(value_.text);
    kind_ = result::none;
}

// Copies the text because the view's storage may be gone by the exit, and adds the terminator that
// %s needs. Earlier text must be dropped first, or its copy leaks.
void fn_trace::keep_text(std::string_view text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy)
        return; // the exit goes without its result
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    value_.text = copy;
    kind_ = result::text;
}

// Calls writer_ unchecked, so it may run only when enter found a writer.
void fn_trace::leave()
{
    switch (kind_) {
    case result::none:
        writer_("<%s", name_);
        break;
    case result::number:
        writer_("<%s %lld", name_, value_.number);
        break;
    case result::pointer:
        writer_("<%s %p", name_, value_.pointer);
        break;
    case result::text:
        writer_("<%s `%s'", name_, value_.text);
        std::free(value_.text);
        break;
    }
}
#endif

} // namespace pamcell
