// Server stubs of the session manager interface: decode the request, call the manager
// through the entry vector, encode its outputs. Memory comes from rpc_ss_allocate and
// is released by the runtime after the reply is built.
#include "websess_wire.h"

#include <cstring>

namespace {

// Unpacks a request on the server, passes user and password to the manager through epv and writes
// its outputs to call->out. The manager's status travels inside the reply, while a stub's own
// return value tells only whether decoding and encoding worked. Passwords are wiped on each way
// out once decoded, because their memory outlives the stub.
void *server_alloc(unsigned long size) { return rpc_ss_allocate(static_cast<idl_ulong_int>(size)); }

void wipe(counted_string *s)
{
    if (s != nullptr && s->length > 0)
        explicit_bzero(s->string, static_cast<std::size_t>(s->length));
}

unsigned32 s_create_session(handle_t caller, rpc_ss_call_s *call, rpc_mgr_epv_t epv)
{
    auto *mgr = static_cast<websessd_v1_0_epv_t *>(epv);
    dce::rpc::reader r(call->in, call->in_len);
    counted_string *user = nullptr, *password = nullptr;
    // If the user fails to decode, password is still null, which wipe() accepts; if only at_end()
    // fails, the password is already in memory and has to be wiped.
    if (!websess::get_counted(r, &user, server_alloc) || !websess::get_counted(r, &password, server_alloc) ||
        !r.at_end()) {
        wipe(password);
        return rpc_s_bad_pkt;
    }
    counted_string *ex = nullptr, *cf = nullptr;
    idl_long_int number = 0, failure = 0;
    error_status_t status = mgr->create_session(caller, user, password, &ex, &cf, &number, &failure);
    wipe(password);
    dce::rpc::writer w(*call->out);
    // The client reads in exactly this order: two optional strings, number, failure, status. A
    // change here needs the same change in the client stub.
    websess::put_optional(w, ex);
    websess::put_optional(w, cf);
    w.i32(number);
    w.i32(failure);
    w.u32(status);
    // The exported context can be wiped only after put_optional has written it; earlier, the
    // client would receive zeros.
    wipe(ex);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

unsigned32 s_destroy_session(handle_t caller, rpc_ss_call_s *call, rpc_mgr_epv_t epv)
{
    auto *mgr = static_cast<websessd_v1_0_epv_t *>(epv);
    dce::rpc::reader r(call->in, call->in_len);
    counted_string *user = nullptr, *password = nullptr;
    if (!websess::get_counted(r, &user, server_alloc) || !websess::get_counted(r, &password, server_alloc) ||
        !r.at_end()) {
        wipe(password);
        return rpc_s_bad_pkt;
    }
    error_status_t status = mgr->destroy_session(caller, user, password);
    wipe(password);
    dce::rpc::writer(*call->out).u32(status);
    return rpc_s_ok;
}

// The order follows the operation numbers: create_session is 0 and destroy_session is 1.
const rpc_ss_server_op_t server_ops[] = {s_create_session, s_destroy_session};

} // namespace

extern "C" {
error_status_t create_session(handle_t, counted_string *, counted_string *, counted_string **, counted_string **,
                              idl_long_int *, idl_long_int *);
error_status_t destroy_session(handle_t, counted_string *, counted_string *);
}

namespace {
websessd_v1_0_epv_t default_epv = {create_session, destroy_session};
rpc_if_rep_t server_record = websess::interface_record(server_ops, &default_epv);
} // namespace

extern "C" {
rpc_if_handle_t websessd_v1_0_s_ifspec = &server_record;
}
