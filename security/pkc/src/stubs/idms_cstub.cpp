// Client stub of the identity mapping interface.
#include "idms_wire.h"

#include <cstring>

namespace {
// The client only makes calls, so its record has neither operations nor a manager.
rpc_if_rep_t client_record = idms::interface_record(nullptr, nullptr);
}

extern "C" {

rpc_if_handle_t idms_v1_0_c_ifspec = &client_record;

void rsec_idms_x509_to_user(handle_t binding, idms_cert_t *certificate, idl_char *principal, error_status_t *status)
{
    principal[0] = 0;
    // An unusable certificate is refused before anything is sent.
    if (certificate == nullptr || certificate->length > IDMS_CERT_MAX) {
        *status = rpc_s_in_args_too_big;
        return;
    }
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    w.bytes(certificate->data, certificate->length);
    unsigned32 st;
    rpc_ss_call(binding, idms_v1_0_c_ifspec, idms::op_x509_to_user, req, rep, "rsec_idms_x509_to_user", &st);
    if (st != rpc_s_ok) {
        *status = st;
        return;
    }
    std::string name;
    std::uint32_t result = 0;
    if (!idms::decode_reply(rep.data(), rep.size(), &name, &result)) {
        *status = rpc_s_bad_pkt;
        return;
    }
    // decode_reply limits the name to IDMS_PRINCIPAL_MAX characters, so the caller's buffer needs
    // room for one more, the terminator. The status is the server's own result, separate from
    // transport errors.
    std::memcpy(principal, name.c_str(), name.size() + 1);
    *status = result;
}

} // extern "C"
