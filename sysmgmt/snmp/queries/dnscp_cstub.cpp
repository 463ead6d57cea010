// Client stubs of the CDS control interfaces.
#include "control_stubs.h"

namespace {

// Turns one CDS control call into an RPC and back. dnscp_server and dnscp_clerk differ in the
// interface, the name and the second list; both go through call, which packs the arguments into a
// call body, sends it and unpacks the reply. The request and the lists are input and output at
// once, and the caller's objects change only after the whole reply has been accepted.
rpc_if_rep_t server_record = dnscp::server_interface(nullptr, nullptr);
rpc_if_rep_t clerk_record = dnscp::clerk_interface(nullptr, nullptr);

// Returns the outcome of the RPC, while *status takes the server's own answer and is written only
// when the return value is rpc_s_ok.
error_status_t call(rpc_if_handle_t ifs, const char *name, handle_t binding, unsigned32 command, unsigned32 user,
                    dnscp::attr *request, std::vector<dnscp::entity> *list, std::vector<dnscp::entity> *list2,
                    unsigned32 *status)
{
    dnscp::call_body b;
    b.command = command;
    b.user = user;
    // The flags keep a null pointer apart from an empty list, which is still sent and expected
    // back.
    b.has_attr = request != nullptr;
    if (request)
        b.request = *request;
    b.has_list = list != nullptr;
    if (list)
        b.list = *list;
    b.has_list2 = list2 != nullptr;
    if (list2)
        b.list2 = *list2;
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    dnscp::put_request(w, b);
    if (!w.ok())
        return rpc_s_in_args_too_big;
    unsigned32 st;
    rpc_ss_call(binding, ifs, 0, req, rep, name, &st);
    if (st != rpc_s_ok)
        return st;
    // Decoded into a separate body, so a malformed reply leaves the caller's request and lists fit
    // to be sent again.
    dnscp::call_body got;
    dce::rpc::reader r(rep.data(), rep.size());
    // the reply carries back exactly the parts that were passed
    if (!dnscp::get_reply(r, got) || got.has_attr != b.has_attr || got.has_list != b.has_list ||
        got.has_list2 != b.has_list2)
        return rpc_s_bad_pkt;
    if (request)
        *request = got.request;
    if (list)
        *list = std::move(got.list);
    if (list2)
        *list2 = std::move(got.list2);
    *status = got.status;
    return rpc_s_ok;
}

} // namespace

rpc_if_handle_t DNScpServer_v1_0_c_ifspec = &server_record;
rpc_if_handle_t DNScpClerk_v1_0_c_ifspec = &clerk_record;

error_status_t dnscp_server(handle_t binding, unsigned32 command, unsigned32 user, dnscp::attr *request,
                            std::vector<dnscp::entity> *list, unsigned32 *status)
{
    return call(DNScpServer_v1_0_c_ifspec, "dnscp_server", binding, command, user, request, list, nullptr, status);
}

error_status_t dnscp_clerk(handle_t binding, unsigned32 command, unsigned32 user, dnscp::attr *request,
                           std::vector<dnscp::entity> *list, std::vector<dnscp::entity> *list2, unsigned32 *status)
{
    return call(DNScpClerk_v1_0_c_ifspec, "dnscp_clerk", binding, command, user, request, list, list2, status);
}
