// Server stub of the identity mapping interface: decode the certificate, call the
// manager, encode the principal and status. Memory comes from rpc_ss_allocate.
#include "idms_wire.h"

#include <cstring>

namespace {

// The return value reports only whether the call itself worked. The outcome of the mapping travels
// in the reply as status, next to the name.
unsigned32 s_x509_to_user(handle_t caller, rpc_ss_call_s *call, rpc_mgr_epv_t epv)
{
    auto *mgr = static_cast<idms_v1_0_epv_t *>(epv);
    std::vector<std::uint8_t> bytes;
    if (!idms::decode_request(call->in, call->in_len, &bytes))
        return rpc_s_bad_pkt;
    // Memory from rpc_ss_allocate is released by the runtime once the call is over, so no path
    // here frees it.
    auto *cert = static_cast<idms_cert_t *>(rpc_ss_allocate(static_cast<idl_ulong_int>(IDMS_CERT_SIZE(bytes.size()))));
    if (cert == nullptr)
        return rpc_s_no_memory;
    cert->length = static_cast<idl_ulong_int>(bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(cert->data, bytes.data(), bytes.size());
    idl_char principal[IDMS_PRINCIPAL_MAX + 1] = {0};
    error_status_t status = 0;
    mgr->rsec_idms_x509_to_user(caller, cert, principal, &status);
    // Guarantees an end for strlen, whatever the manager wrote.
    principal[IDMS_PRINCIPAL_MAX] = 0;
    dce::rpc::writer w(*call->out);
    w.bytes(principal, std::strlen(reinterpret_cast<char *>(principal)));
    w.u32(status);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// The index is the operation number, so op_x509_to_user must stay 0.
const rpc_ss_server_op_t server_ops[] = {s_x509_to_user};

} // namespace

extern "C" void rsec_idms_x509_to_user(handle_t, idms_cert_t *, idl_char *, error_status_t *);

namespace {
idms_v1_0_epv_t default_epv = {rsec_idms_x509_to_user};
rpc_if_rep_t server_record = idms::interface_record(server_ops, &default_epv);
} // namespace

extern "C" {
rpc_if_handle_t idms_v1_0_s_ifspec = &server_record;
}
