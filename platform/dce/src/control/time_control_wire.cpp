// Encoding of time_control's records, shared by client and server stubs.
#include <dce/time_control.h>

#include <cstring>
#include <vector>

namespace time_control {

// The put and get functions work in pairs. Fields carry no tags, so the order of the writes is the
// format, and a change to one function needs the same change in its partner.
void put_utc(dce::rpc::writer &w, const utc_t &t) { w.bytes(t.char_array, sizeof t.char_array); }

bool get_utc(dce::rpc::reader &r, utc_t &t)
{
    std::vector<std::uint8_t> v;
    // The second argument is only an upper limit, so a shorter time passes the read and has to be
    // caught by the size test before the copy.
    if (!r.bytes(v, sizeof t.char_array) || v.size() != sizeof t.char_array)
        return false;
    std::memcpy(t.char_array, v.data(), v.size());
    return true;
}

namespace {

// At most dts_text_size - 1 bytes go out, so that the text and its terminator fit the array
// get_text fills. strnlen also bounds the scan when the array holds no terminator.
void put_text(dce::rpc::writer &w, const char *text) { w.bytes(text, strnlen(text, dts_text_size - 1)); }

bool get_text(dce::rpc::reader &r, char *text)
{
    std::string s;
    if (!r.string(s, dts_text_size - 1))
        return false;
    // The extra byte is the terminator from c_str(), which put_text does not send. Bytes of text
    // beyond it keep their old contents.
    std::memcpy(text, s.c_str(), s.size() + 1);
    return true;
}

} // namespace

rpc_if_rep_t interface(const rpc_ss_server_op_t *ops, rpc_mgr_epv_t epv)
{
    return dce::rpc::interface_record("5bc45f35-2652-11cd-8b09-08002b3c98dd", 2, op_count, "time_control", ops, epv);
}

// The type byte selects the payload, and the two extra words follow whatever the type. A type
// outside the cases has no payload; get_value still accepts it and reads just the extras.
void put_value(dce::rpc::writer &w, const DtsAttrValue &v)
{
    w.u8(static_cast<std::uint8_t>(v.type));
    switch (v.type) {
    case dts_vt_abstime:
    case dts_vt_reltime:
        put_utc(w, v.u.time);
        break;
    case dts_vt_int:
    case dts_vt_enum:
    case dts_vt_bool:
        w.i32(v.u.value);
        break;
    case dts_vt_text:
    case dts_vt_name:
    case dts_vt_set:
        put_text(w, v.u.text);
        break;
    case dts_vt_uuid:
        w.uuid(v.u.uuid);
        break;
    case dts_vt_counter:
        w.u64(static_cast<std::uint64_t>(v.u.counter));
        break;
    default:
        break;
    }
    w.i32(v.extra[0]);
    w.i32(v.extra[1]);
}

bool get_value(dce::rpc::reader &r, DtsAttrValue &v)
{
    // Cleared as a whole first, because the branch taken fills only its own union member and
    // get_text writes nothing past the terminator.
    std::memset(&v, 0, sizeof v);
    std::uint8_t type;
    if (!r.u8(type))
        return false;
    // The type travels as an unsigned byte and regains its sign here: -1 is sent as 255 and comes
    // back as -1.
    v.type = static_cast<std::int8_t>(type);
    bool ok = true;
    switch (v.type) {
    case dts_vt_abstime:
    case dts_vt_reltime:
        ok = get_utc(r, v.u.time);
        break;
    case dts_vt_int:
    case dts_vt_enum:
    case dts_vt_bool:
        ok = r.i32(v.u.value);
        break;
    case dts_vt_text:
    case dts_vt_name:
    case dts_vt_set:
        ok = get_text(r, v.u.text);
        break;
    case dts_vt_uuid:
        ok = r.uuid(v.u.uuid);
        break;
    case dts_vt_counter: {
        std::uint64_t c;
        ok = r.u64(c);
        v.u.counter = static_cast<std::int64_t>(c);
        break;
    }
    default:
        break;
    }
    return ok && r.i32(v.extra[0]) && r.i32(v.extra[1]);
}

void put_status(dce::rpc::writer &w, const DtsStatusBlock &b)
{
    w.u32(b.status);
    w.u32(b.detail);
}

bool get_status(dce::rpc::reader &r, DtsStatusBlock &b) { return r.u32(b.status) && r.u32(b.detail); }

void put_counters(dce::rpc::writer &w, const DtsCounters &c)
{
    w.i32(c.reserved);
    put_utc(w, c.since);
    // No count is sent: the length of the counter array is part of the format, so both sides must
    // agree on it. Negative values survive the casts, -1 going out as 2^64 - 1.
    for (auto n : c.counter)
        w.u64(static_cast<std::uint64_t>(n));
}

bool get_counters(dce::rpc::reader &r, DtsCounters &c)
{
    if (!r.i32(c.reserved) || !get_utc(r, c.since))
        return false;
    for (auto &n : c.counter) {
        std::uint64_t v;
        if (!r.u64(v))
            return false;
        n = static_cast<std::int64_t>(v);
    }
    return true;
}

void put_entry(dce::rpc::writer &w, const DtsServerEntry &e)
{
    put_utc(w, e.last_polled);
    put_utc(w, e.last_observed);
    put_text(w, e.name.text);
    w.u8(e.used_in_last_sync);
    w.u8(e.reserved);
    w.i32(e.transport);
}

bool get_entry(dce::rpc::reader &r, DtsServerEntry &e)
{
    // Reading stops at the first failure with the earlier fields already overwritten, so e is
    // usable only after a true return.
    return get_utc(r, e.last_polled) && get_utc(r, e.last_observed) && get_text(r, e.name.text) &&
           r.u8(e.used_in_last_sync) && r.u8(e.reserved) && r.i32(e.transport);
}

void put_change(dce::rpc::writer &w, const DtsChange &c)
{
    w.i32(c.epoch);
    w.i32(c.time_given);
    put_utc(w, c.time);
}

bool get_change(dce::rpc::reader &r, DtsChange &c)
{
    return r.i32(c.epoch) && r.i32(c.time_given) && get_utc(r, c.time);
}

void put_selector(dce::rpc::writer &w, const DtsAttrSelector &a)
{
    w.u8(a.flag);
    w.i32(a.attribute);
}

bool get_selector(dce::rpc::reader &r, DtsAttrSelector &a) { return r.u8(a.flag) && r.i32(a.attribute); }

void put_chars(dce::rpc::writer &w, const DtsCharacteristics &c)
{
    for (const auto &t : c.times)
        put_utc(w, t);
    w.i32(c.epoch);
    for (const auto &t : c.texts)
        put_text(w, t.text);
    for (auto v : c.values)
        w.i32(v);
    // The reference matters: sizeof v is then the size of the array, whereas plain auto would
    // decay to a pointer and give the pointer's size.
    for (const auto &v : c.versions)
        w.bytes(v, sizeof v);
}

bool get_chars(dce::rpc::reader &r, DtsCharacteristics &c)
{
    std::memset(&c, 0, sizeof c);
    for (auto &t : c.times)
        if (!get_utc(r, t))
            return false;
    if (!r.i32(c.epoch))
        return false;
    for (auto &t : c.texts)
        if (!get_text(r, t.text))
            return false;
    for (auto &v : c.values)
        if (!r.i32(v))
            return false;
    for (auto &v : c.versions) {
        std::vector<std::uint8_t> b;
        if (!r.bytes(b, sizeof v) || b.size() != sizeof v)
            return false;
        std::memcpy(v, b.data(), sizeof v);
    }
    return true;
}

void put_entity_status(dce::rpc::writer &w, const DtsEntityStatus &s)
{
    w.i32(s.state);
    w.uuid(s.uid);
    put_utc(w, s.last_sync);
    w.i32(s.syncs);
}

bool get_entity_status(dce::rpc::reader &r, DtsEntityStatus &s)
{
    return r.i32(s.state) && r.uuid(s.uid) && get_utc(r, s.last_sync) && r.i32(s.syncs);
}

} // namespace time_control

// Attributes not listed fall through to the two counter ranges and then to text, so an unknown
// number, negative ones included, is typed as text rather than refused.
std::int8_t GetAttrType(std::int32_t a)
{
    switch (a) {
    case 28:
    case 30:
    case 32:
    case 49:
        return dts_vt_abstime;
    case 1:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 10:
        return dts_vt_reltime;
    case 2:
    case 6:
    case 7:
    case 11:
    case 15:
    case 16:
    case 29:
    case 33:
        return dts_vt_int;
    case 13:
    case 14:
        return dts_vt_enum;
    case 20:
    case 21:
    case 22:
    case 23:
    case 26:
    case 27:
        return dts_vt_bool;
    case 31:
        return dts_vt_uuid;
    default:
        break;
    }
    // The ranges leave out 57: 56 and 58 give dts_vt_counter, 57 gives dts_vt_text.
    if ((a >= 50 && a <= 56) || (a >= 58 && a <= 71))
        return dts_vt_counter;
    return dts_vt_text;
}
