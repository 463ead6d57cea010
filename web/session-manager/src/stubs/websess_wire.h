// The session manager interface's description and the wire form of its counted
// strings, shared by the client and server stubs (see <web/websess_if.h>).
#ifndef WEB_SRC_STUBS_WEBSESS_WIRE_H
#define WEB_SRC_STUBS_WEBSESS_WIRE_H

#include <web/websess_if.h>

#include <dce/rpc_stub.h>

namespace websess {

enum : unsigned32 { op_create_session = 0, op_destroy_session = 1, op_count = 2 };

// The interface record; server_ops and the manager vector are filled on the server side.
rpc_if_rep_t interface_record(const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t epv);

void put_counted(dce::rpc::writer &w, const counted_string *s);
void put_optional(dce::rpc::writer &w, const counted_string *s);

// A counted string read off the wire, allocated with `alloc` (the length octets and a
// NUL behind them, so a text without NUL stays bounded); false for a malformed one.
[[nodiscard]] bool get_counted(dce::rpc::reader &r, counted_string **out, void *(*alloc)(unsigned long));
[[nodiscard]] bool get_optional(dce::rpc::reader &r, counted_string **out, void *(*alloc)(unsigned long));

} // namespace websess

#endif
