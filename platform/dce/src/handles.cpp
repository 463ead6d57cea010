// Handle accounting for tests: one counter per kind, process-wide.
#include "handles.h"

#include <dce/dce_handles.h>

#include <atomic>

namespace {

// The enumerator kinds comes last and so gives the array its size.
std::atomic<long> counts[dce::handles::kinds];

// A negative count is reported as 0, since -1 cast to unsigned32 would read as 4294967295.
unsigned32 value(dce::handles::kind k)
{
    long v = counts[k].load(std::memory_order_relaxed);
    return v < 0 ? 0 : static_cast<unsigned32>(v);
}

} // namespace

namespace dce::handles {

void opened(kind k) { counts[k].fetch_add(1, std::memory_order_relaxed); }

void closed(kind k) { counts[k].fetch_sub(1, std::memory_order_relaxed); }

} // namespace dce::handles

extern "C" void dce_handle_counts(dce_handle_counts_t *c)
{
    if (!c)
        return;
    // The five loads are separate, so handles opened or closed meanwhile can make the result mix
    // different moments.
    c->registry_sites = value(dce::handles::registry_site);
    c->ns_contexts = value(dce::handles::ns_context);
    c->bindings = value(dce::handles::binding);
    c->clerk_handles = value(dce::handles::clerk_handle);
    c->login_contexts = value(dce::handles::login_context);
}
