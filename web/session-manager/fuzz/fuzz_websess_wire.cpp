// Bodies of the session manager interface come off the network: every request and
// reply body must be refused or read whole, and what is read must encode back to the
// same octets.
#include "../src/stubs/websess_wire.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void *alloc(unsigned long size) { return std::malloc(size); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // a request: user and password
    {
        dce::rpc::reader r(data, size);
        counted_string *u = nullptr, *p = nullptr;
        bool ok = websess::get_counted(r, &u, alloc) && websess::get_counted(r, &p, alloc) && r.at_end();
        if (ok) {
            std::vector<std::uint8_t> again;
            dce::rpc::writer w(again);
            websess::put_counted(w, u);
            websess::put_counted(w, p);
            if (!w.ok() || again.size() != size || std::memcmp(again.data(), data, size) != 0)
                std::abort();
        }
        std::free(u);
        std::free(p);
    }
    // a create_session reply
    {
        dce::rpc::reader r(data, size);
        counted_string *ex = nullptr, *cf = nullptr;
        std::int32_t number, failure;
        std::uint32_t status;
        bool ok = websess::get_optional(r, &ex, alloc) && websess::get_optional(r, &cf, alloc) && r.i32(number) &&
                  r.i32(failure) && r.u32(status) && r.at_end();
        if (ok && ex != nullptr && ex->length > WEBSESS_WIRE_STRING_MAX)
            std::abort();
        std::free(ex);
        std::free(cf);
    }
    return 0;
}
