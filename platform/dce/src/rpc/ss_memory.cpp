// Stub-support memory.
#include "internal.h"
#include "server_call.h"

#include <cstdlib>
#include <vector>

namespace {

// what rpc_ss_allocate handed out in the running server call
thread_local std::vector<void *> call_list;
// Null outside a server call. Blocks handed out then go unrecorded, and whoever asked for one must
// free it.
thread_local std::vector<void *> *call_memory = nullptr;

} // namespace

namespace dce::rpc {

server_call_scope::server_call_scope() { call_memory = &call_list; }

server_call_scope::~server_call_scope()
{
    // Releases whatever the call did not free itself.
    for (void *p : call_list)
        std::free(p);
    call_list.clear();
    call_memory = nullptr;
}

} // namespace dce::rpc

extern "C" {

idl_void_p_t rpc_ss_allocate(idl_ulong_int size)
{
    // A size of zero still gets a real block, so a null result means memory ran out.
    void *p = std::malloc(size ? size : 1);
    if (p && call_memory)
        call_memory->push_back(p);
    return p;
}

void rpc_ss_free(idl_void_p_t ptr)
{
    if (!ptr)
        return;
    // The pointer must leave the list before it is freed, or the end of the call would free it
    // again. The last element fills the gap, so list order is not kept.
    if (call_memory) {
        for (auto &p : *call_memory)
            if (p == ptr) {
                p = call_memory->back();
                call_memory->pop_back();
                break;
            }
    }
    std::free(ptr);
}

void rpc_ss_client_free(idl_void_p_t ptr) { std::free(ptr); }

} // extern "C"
