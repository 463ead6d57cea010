// The identity mapping interface's record and the codecs of its request and reply.
#include "idms_wire.h"

namespace idms {

rpc_if_rep_t interface_record(const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t epv)
{
    rpc_if_rep_t i{};
    i.ifspec_vers = 1;
    i.opcount = op_count;
    i.vers = 1; // 1.0
    unsigned32 st;
    uuid_from_string(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("272490ac-175f-11d2-9502-0004ac622bd7")),
                     &i.id, &st);
    i.name = "idms";
    i.server_ops = server_ops;
    i.manager_epv = epv;
    return i;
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
