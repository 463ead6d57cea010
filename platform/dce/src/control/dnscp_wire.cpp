// Encoding of the CDS control interfaces' operation, shared by client and server stubs.
#include <dce/dnscp.h>

#include <cstring>

namespace dnscp {

namespace {

// Writes code and type, then a payload whose shape the type alone decides: one word for vt_number,
// two for vt_counter64, the raw time bytes for vt_time. The attribute has no overall length, so
// get_attr must know the type to find where the next field starts.
void put_attr(dce::rpc::writer &w, const attr &a)
{
    w.u32(a.code);
    w.u8(a.type);
    switch (a.type) {
    case vt_number:
        w.u32(a.number[0]);
        break;
    case vt_counter64:
        w.u32(a.number[0]);
        w.u32(a.number[1]);
        break;
    case vt_time:
        w.bytes(a.time.char_array, sizeof a.time.char_array);
        break;
    default:
        break;
    }
}

bool get_attr(dce::rpc::reader &r, attr &a)
{
    a = attr{};
    if (!r.u32(a.code) || !r.u8(a.type))
        return false;
    switch (a.type) {
    case vt_none:
        return true;
    case vt_number:
        return r.u32(a.number[0]);
    case vt_counter64:
        return r.u32(a.number[0]) && r.u32(a.number[1]);
    case vt_time: {
        std::vector<std::uint8_t> t;
        if (!r.bytes(t, sizeof a.time.char_array) || t.size() != sizeof a.time.char_array)
            return false;
        std::memcpy(a.time.char_array, t.data(), t.size());
        return true;
    }
    // Without a known type the payload's length is unknown, so reading on would misplace the
    // fields after it; the whole message is refused.
    default:
        return false;
    }
}

void put_list(dce::rpc::writer &w, bool present, const std::vector<entity> &list)
{
    w.u8(present ? 1 : 0);
    if (!present)
        return;
    // The count must equal the entries that follow, so the loop stops at the same list_max. Names
    // and attributes are cut likewise, which keeps the result within the limits get_list enforces.
    w.u16(static_cast<std::uint16_t>(list.size() > list_max ? list_max : list.size()));
    std::size_t n = 0;
    for (const auto &e : list) {
        if (n++ == list_max)
            break;
        w.bytes(e.name.data(), e.name.size() > name_max ? name_max : e.name.size());
        std::size_t count = e.attrs.size() > attrs_max ? attrs_max : e.attrs.size();
        w.u16(static_cast<std::uint16_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            put_attr(w, e.attrs[i]);
    }
}

// An absent list and a present one without entries differ: the first is the single byte 0, the
// second is 1 and a zero count. Both leave the list empty, and present tells them apart. After a
// false return the list may be partly filled.
bool get_list(dce::rpc::reader &r, bool &present, std::vector<entity> &list)
{
    std::uint8_t p;
    list.clear();
    if (!r.u8(p) || p > 1)
        return false;
    present = p == 1;
    if (!present)
        return true;
    std::uint16_t count;
    // Tested before the resize, so a count from the wire cannot allocate more than list_max
    // entries.
    if (!r.u16(count) || count > list_max)
        return false;
    list.resize(count);
    for (auto &e : list) {
        std::vector<std::uint8_t> name;
        std::uint16_t attrs;
        if (!r.bytes(name, name_max) || !r.u16(attrs) || attrs > attrs_max)
            return false;
        e.name.assign(name.begin(), name.end());
        e.attrs.resize(attrs);
        for (auto &a : e.attrs)
            if (!get_attr(r, a))
                return false;
    }
    return true;
}

bool get_optional_attr(dce::rpc::reader &r, bool &present, attr &a)
{
    std::uint8_t p;
    if (!r.u8(p) || p > 1)
        return false;
    present = p == 1;
    // When the attribute is absent, a keeps its earlier contents, so it means something only if
    // present is true.
    return !present || get_attr(r, a);
}

void put_optional_attr(dce::rpc::writer &w, bool present, const attr &a)
{
    w.u8(present ? 1 : 0);
    if (present)
        put_attr(w, a);
}

} // namespace

rpc_if_rep_t server_interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv)
{
    return dce::rpc::interface_record("4885772c-c6d3-11ca-84c6-08002b1c8f1f", 1, 1, "DNScpServer", ops, epv);
}

rpc_if_rep_t clerk_interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv)
{
    return dce::rpc::interface_record("6c8620b9-c6d3-11ca-bb96-08002b1c8f1f", 1, 1, "DNScpClerk", ops, epv);
}

void put_request(dce::rpc::writer &w, const call_body &b)
{
    w.u32(b.command);
    w.u32(b.user);
    put_optional_attr(w, b.has_attr, b.request);
    put_list(w, b.has_list, b.list);
    put_list(w, b.has_list2, b.list2);
}

bool get_request(dce::rpc::reader &r, call_body &b)
{
    return r.u32(b.command) && r.u32(b.user) && get_optional_attr(r, b.has_attr, b.request) &&
           get_list(r, b.has_list, b.list) && get_list(r, b.has_list2, b.list2) && r.at_end();
}

void put_reply(dce::rpc::writer &w, const call_body &b)
{
    put_optional_attr(w, b.has_attr, b.request);
    put_list(w, b.has_list, b.list);
    put_list(w, b.has_list2, b.list2);
    w.u32(b.status);
}

// The status comes last. Command and user are not part of a reply, so b keeps the values it had
// for them. Bytes left after the status make the reply invalid.
bool get_reply(dce::rpc::reader &r, call_body &b)
{
    return get_optional_attr(r, b.has_attr, b.request) && get_list(r, b.has_list, b.list) &&
           get_list(r, b.has_list2, b.list2) && r.u32(b.status) && r.at_end();
}

} // namespace dnscp
