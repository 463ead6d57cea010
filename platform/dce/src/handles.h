// The counters behind dce_handle_counts: each kind's open and close points call these.
#pragma once

namespace dce::handles {

enum kind { registry_site, ns_context, binding, clerk_handle, login_context, kinds };

void opened(kind k);
void closed(kind k);

// A member of a handle that lives on the heap only: counts its owner's life.
template <kind K>
struct counted {
    counted() { opened(K); }
    counted(const counted &) { opened(K); }
    counted &operator=(const counted &) = default;
    ~counted() { closed(K); }
};

} // namespace dce::handles
