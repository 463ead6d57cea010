// The identity mapping interface's record and the codecs of its request and reply.
#include "idms_wire.h"

namespace idms {

rpc_if_rep_t interface_record(const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t epv)
{
    return dce::rpc::interface_record("272490ac-175f-11d2-9502-0004ac622bd7", 1, op_count, "idms", server_ops, epv);
}

bool decode_request(const std::uint8_t *body, std::size_t length, std::vector<std::uint8_t> *cert)
{
    dce::rpc::reader r(body, length);
    return r.bytes(*cert, IDMS_CERT_MAX) && r.at_end();
}

bool decode_reply(const std::uint8_t *body, std::size_t length, std::string *principal, std::uint32_t *status)
{
    dce::rpc::reader r(body, length);
    return r.string(*principal, IDMS_PRINCIPAL_MAX) && r.u32(*status) && r.at_end();
}

} // namespace idms
