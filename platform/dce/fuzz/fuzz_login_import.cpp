// An exported login context arrives from another process (a buffer, an RPC caller):
// every reference must name one of this installation's credential files or be refused.
#include "fuzz_installation.h"

#include <dce/sec_login.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = make_fuzz_installation();
    (void)ready;
    std::vector<idl_byte> buf(data, data + size);
    sec_login_handle_t ctx = nullptr;
    error_status_t st = 0;
    sec_login_import_context(static_cast<unsigned32>(buf.size()), buf.empty() ? nullptr : buf.data(), &ctx, &st);
    if ((st == error_status_ok) != (ctx != nullptr))
        std::abort();
    if (ctx)
        sec_login_release_context(&ctx, &st);
    return 0;
}
