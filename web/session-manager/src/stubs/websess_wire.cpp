// The session manager interface's record and the wire form of its counted strings.
#include "websess_wire.h"

#include <cstring>
#include <vector>

namespace websess {

// Builds the interface record for both sides and defines one encoding of counted strings for them.
// The optional forms put a presence octet before the string, which keeps null apart from empty;
// put_counted alone sends both as zero octets.
rpc_if_rep_t interface_record(const rpc_ss_server_op_t *server_ops, rpc_mgr_epv_t epv)
{
    return dce::rpc::interface_record("007645e4-32ee-11e4-a77b-10005aa8aee6", 1, op_count, "websessd", server_ops, epv);
}

void put_counted(dce::rpc::writer &w, const counted_string *s)
{
    if (s == nullptr || s->length <= 0) {
        w.bytes("", 0);
        return;
    }
    w.bytes(s->string, static_cast<std::size_t>(s->length));
}

void put_optional(dce::rpc::writer &w, const counted_string *s)
{
    w.u8(s != nullptr ? 1 : 0);
    if (s != nullptr)
        put_counted(w, s);
}

bool get_counted(dce::rpc::reader &r, counted_string **out, void *(*alloc)(unsigned long))
{
    std::vector<std::uint8_t> v;
    if (!r.bytes(v, WEBSESS_WIRE_STRING_MAX))
        return false;
    auto *s = static_cast<counted_string *>(alloc(COUNTED_STRING_SIZE(v.size())));
    if (s == nullptr)
        return false;
    s->length = static_cast<idl_long_int>(v.size());
    if (!v.empty())
        std::memcpy(s->string, v.data(), v.size());
    // The NUL is not counted in length: three octets give length 3 and a NUL at index 3.
    s->string[v.size()] = 0;
    *out = s;
    return true;
}

bool get_optional(dce::rpc::reader &r, counted_string **out, void *(*alloc)(unsigned long))
{
    std::uint8_t present;
    if (!r.u8(present) || present > 1)
        return false;
    *out = nullptr;
    // *out is already null here, so a string that fails to decode leaves the caller a null
    // pointer.
    return present == 0 || get_counted(r, out, alloc);
}

} // namespace websess
