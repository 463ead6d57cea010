// The authentication block in front of an RPC request body comes from the network:
// every block must name a caller or be refused, and a block taken is never longer than
// the body.
#include "fuzz_installation.h"
#include "rpc/auth.h"

#include <dce/rpc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = make_fuzz_installation();
    (void)ready;
    std::size_t used = 0;
    std::shared_ptr<dce::rpc::caller_auth> who;
    unsigned32 st = dce::rpc::read_auth_block(data, size, &used, who);
    if (st == rpc_s_ok && (!who || used > size))
        std::abort();
    return 0;
}
