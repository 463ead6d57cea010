// Client stubs of the session manager interface (libwebsessclnt).
#include "websess_wire.h"

#include <cstdlib>
#include <cstring>

namespace {

// Marshals create_session and destroy_session for the client: each stub writes user and password
// as counted strings, sends them with rpc_ss_call through the shared client_record and reads the
// reply fields in the order the server stub wrote them. The request is wiped before the call's
// status is looked at, so no exit leaves the password in that buffer. Encoding errors, transport
// errors, a malformed reply and the manager's own status all come back through the one return
// value.
rpc_if_rep_t client_record = websess::interface_record(nullptr, nullptr);

void *client_alloc(unsigned long size) { return std::malloc(size); }

void wipe_and_free(std::vector<std::uint8_t> &v)
{
    // requests carry passwords, replies exported logins
    if (!v.empty())
        explicit_bzero(v.data(), v.size());
    // The wipe has to come before clear(), which sets the size to zero and would leave
    // explicit_bzero nothing to cover.
    v.clear();
}

} // namespace

extern "C" {

rpc_if_handle_t websessd_v1_0_c_ifspec = &client_record;

error_status_t create_session(handle_t binding, counted_string *user, counted_string *password,
                              counted_string **export_context, counted_string **credential_file,
                              idl_long_int *credential_number, idl_long_int *failure_id)
{
    *export_context = nullptr;
    *credential_file = nullptr;
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    websess::put_counted(w, user);
    websess::put_counted(w, password);
    if (!w.ok()) {
        wipe_and_free(req);
        return rpc_s_in_args_too_big;
    }
    unsigned32 st;
    rpc_ss_call(binding, websessd_v1_0_c_ifspec, websess::op_create_session, req, rep, "create_session", &st);
    wipe_and_free(req);
    if (st != rpc_s_ok) {
        wipe_and_free(rep);
        return st;
    }
    dce::rpc::reader r(rep.data(), rep.size());
    counted_string *ex = nullptr, *cf = nullptr;
    std::int32_t number = 0, failure = 0;
    std::uint32_t status = 0;
    // The reads stop at the first failure, and at_end() refuses a reply with octets left over.
    // Results stay in locals until the whole reply has decoded, so the caller sees no half-filled
    // outputs.
    bool ok = websess::get_optional(r, &ex, client_alloc) && websess::get_optional(r, &cf, client_alloc) &&
              r.i32(number) && r.i32(failure) && r.u32(status) && r.at_end();
    wipe_and_free(rep);
    if (!ok) {
        // ex may already be decoded when a later field fails; it is the exported login, so it is
        // wiped before it is freed.
        if (ex != nullptr) {
            explicit_bzero(ex->string, static_cast<std::size_t>(ex->length));
            std::free(ex);
        }
        std::free(cf);
        return rpc_s_bad_pkt;
    }
    *export_context = ex;
    *credential_file = cf;
    *credential_number = number;
    *failure_id = failure;
    return status;
}

error_status_t destroy_session(handle_t binding, counted_string *user, counted_string *password)
{
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    websess::put_counted(w, user);
    websess::put_counted(w, password);
    if (!w.ok()) {
        wipe_and_free(req);
        return rpc_s_in_args_too_big;
    }
    unsigned32 st;
    rpc_ss_call(binding, websessd_v1_0_c_ifspec, websess::op_destroy_session, req, rep, "destroy_session", &st);
    wipe_and_free(req);
    if (st != rpc_s_ok)
        return st;
    dce::rpc::reader r(rep.data(), rep.size());
    std::uint32_t status;
    if (!r.u32(status) || !r.at_end())
        return rpc_s_bad_pkt;
    return status;
}

} // extern "C"
