// The request reader of nsscelld: the input is a stream of 256-byte requests as one
// connection sends them; each goes through the checks and the dispatch the worker does.
// No registry answers here (every look-up that needs one is unavailable), so what is
// exercised is the reading of db, op and key and the per-connection enumeration states.
#include "nsscelld.h"

#include <cstdlib>
#include <cstring>

using namespace nsscell;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("DCELOCAL", "/nonexistent-installation", 1);
    g_settings.slim_client = true; // no login needed to find the registry missing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enum_state *slots[3] = {};
    for (size_t at = 0; at + sizeof(request) <= size; at += sizeof(request)) {
        request req;
        std::memcpy(&req, data + at, sizeof req);
        if (req.op == OP_DESTR)
            break;
        reply_header rep;
        char *body = nullptr;
        nss_dce_dispatch_request(&req, &rep, &body, slots, (req.db & 1) != 0 ? 0 : 1000);
        if (body && rep.len > kMaxBody)
            std::abort();
        std::free(body);
    }
    release_states(slots);
    return 0;
}
