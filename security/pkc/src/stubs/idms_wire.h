// The identity mapping interface's description, shared by both stubs.
#ifndef PKC_SRC_STUBS_IDMS_WIRE_H
#define PKC_SRC_STUBS_IDMS_WIRE_H

#include <pkc/idms_if.h>

#include <dce/rpc_stub.h>

namespace idms {

enum : unsigned32 { op_x509_to_user = 0, op_count = 1 };

rpc_if_rep_t interface_record(const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t epv);

// The request body: the certificate's bytes; false for a malformed body.
[[nodiscard]] bool decode_request(const std::uint8_t *body, std::size_t length, std::vector<std::uint8_t> *cert);
// The reply body: principal's name and status; false for a malformed body.
[[nodiscard]] bool decode_reply(const std::uint8_t *body, std::size_t length, std::string *principal,
                                std::uint32_t *status);

} // namespace idms

#endif
