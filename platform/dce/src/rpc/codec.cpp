// The checked little-endian codec of stubs and packets.
#include "packet.h"
#include "internal.h"

#include <cstring>

namespace dce::rpc {

// Turns typed values into little-endian octets and back, for stub data and for the packet header.
// The writer appends to a caller's vector: the first piece that would take it past max_body clears
// ok_, and put then adds nothing more, so one test at the end is enough. The reader checks a
// length against what is left before it copies, and returns false rather than run past the end.
// The header goes through unchecked cursors instead, whose callers must provide header_size
// octets.
void writer::put(const void *data, std::size_t len)
{
    if (!ok_ || out_.size() + len > max_body) {
        ok_ = false;
        return;
    }
    const auto *p = static_cast<const std::uint8_t *>(data);
    out_.insert(out_.end(), p, p + len);
}

void writer::u16(std::uint16_t v)
{
    // Shifts make the order independent of the host: 0x1234 goes out as 34 12.
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    put(b, 2);
}

void writer::u32(std::uint32_t v)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    put(b, 4);
}

void writer::u64(std::uint64_t v)
{
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
}

void writer::uuid(const uuid_t &u)
{
    // The first three fields go as little-endian integers, the rest octet by octet, 16 in all;
    // reader::uuid and both header cursors keep the same layout.
    u32(u.time_low);
    u16(u.time_mid);
    u16(u.time_hi_and_version);
    u8(u.clock_seq_hi_and_reserved);
    u8(u.clock_seq_low);
    put(u.node, 6);
}

void writer::bytes(const void *data, std::size_t len)
{
    // Tested before the cast to 32 bits, which would silently cut a larger length.
    if (len > max_body) {
        ok_ = false;
        return;
    }
    u32(static_cast<std::uint32_t>(len));
    put(data, len);
}

bool reader::take(void *dst, std::size_t len)
{
    // Compared with what is left, since pos_ + len could wrap. A refusal leaves the position where
    // it was.
    if (len > n_ - pos_)
        return false;
    std::memcpy(dst, p_ + pos_, len);
    pos_ += len;
    return true;
}

bool reader::u8(std::uint8_t &v) { return take(&v, 1); }

bool reader::u16(std::uint16_t &v)
{
    std::uint8_t b[2];
    if (!take(b, 2))
        return false;
    v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool reader::u32(std::uint32_t &v)
{
    std::uint8_t b[4];
    if (!take(b, 4))
        return false;
    v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

bool reader::u64(std::uint64_t &v)
{
    std::uint32_t lo, hi;
    // Low half first, as writer::u64 puts it. If the high half is missing, the low one is already
    // consumed, though v is untouched.
    if (!u32(lo) || !u32(hi))
        return false;
    v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return true;
}

bool reader::i32(std::int32_t &v)
{
    std::uint32_t u;
    if (!u32(u))
        return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

bool reader::uuid(uuid_t &u)
{
    return u32(u.time_low) && u16(u.time_mid) && u16(u.time_hi_and_version) && u8(u.clock_seq_hi_and_reserved) &&
           u8(u.clock_seq_low) && take(u.node, 6);
}

bool reader::bytes(std::vector<std::uint8_t> &v, std::size_t max)
{
    std::uint32_t len;
    // Both limits are tested before anything is allocated, so a false length cannot ask for more
    // memory than the input holds.
    if (!u32(len) || len > max || len > n_ - pos_)
        return false;
    v.assign(p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return true;
}

bool reader::string(std::string &s, std::size_t max)
{
    std::uint32_t len;
    if (!u32(len) || len > max || len > n_ - pos_)
        return false;
    const char *b = reinterpret_cast<const char *>(p_ + pos_);
    // A zero octet inside is refused, so that c_str() later shows the whole string. An empty
    // string passes.
    if (std::memchr(b, 0, len))
        return false;
    s.assign(b, len);
    pos_ += len;
    return true;
}

namespace {

// The fixed header, written and read in place: every call goes through these twice.
struct header_out {
    // The next octet to write; encode_packet has sized the buffer beforehand.
    std::uint8_t *p;
    void u8(std::uint8_t v) { *p++ = v; }
    void u16(std::uint16_t v)
    {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void uuid(const uuid_t &u)
    {
        u32(u.time_low);
        u16(u.time_mid);
        u16(u.time_hi_and_version);
        u8(u.clock_seq_hi_and_reserved);
        u8(u.clock_seq_low);
        std::memcpy(p, u.node, 6);
        p += 6;
    }
};

struct header_in {
    const std::uint8_t *p;
    std::uint8_t u8() { return *p++; }
    std::uint16_t u16()
    {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        p += 4;
        return v;
    }
    void uuid(uuid_t &u)
    {
        u.time_low = u32();
        u.time_mid = u16();
        u.time_hi_and_version = u16();
        u.clock_seq_hi_and_reserved = u8();
        u.clock_seq_low = u8();
        std::memcpy(u.node, p, 6);
        p += 6;
    }
};

// p holds at least header_size octets.
bool read_header(const std::uint8_t *p, header &h)
{
    // The fields come in the order encode_packet writes them. All are stored before the verdict,
    // so h is changed even when the result is false.
    header_in r{p};
    std::uint32_t magic = r.u32();
    std::uint8_t version = r.u8();
    h.type = r.u8();
    h.flags = r.u16();
    r.uuid(h.activity);
    h.seq = r.u32();
    r.uuid(h.if_uuid);
    h.if_major = r.u16();
    h.if_minor = r.u16();
    r.uuid(h.object);
    h.opnum = r.u32();
    h.status = r.u32();
    h.body_len = r.u32();
    return magic == packet_magic && version == packet_version && h.type <= pkt_reject;
}

} // namespace

void encode_packet(const header &h, const std::uint8_t *body, std::size_t body_len, std::vector<std::uint8_t> &out)
{
    // the header is always within bounds; the body was bounded by the caller
    out.resize(header_size + body_len);
    header_out w{out.data()};
    w.u32(packet_magic);
    w.u8(packet_version);
    w.u8(h.type);
    w.u16(h.flags);
    w.uuid(h.activity);
    w.u32(h.seq);
    w.uuid(h.if_uuid);
    w.u16(h.if_major);
    w.u16(h.if_minor);
    w.uuid(h.object);
    w.u32(h.opnum);
    w.u32(h.status);
    // The length sent is that of the body given, whatever h.body_len says.
    w.u32(static_cast<std::uint32_t>(body_len));
    // Ties the constant to the fields written above, 76 octets: a new field must change both, and
    // read_header too.
    static_assert(header_size == 4 + 1 + 1 + 2 + 16 + 4 + 16 + 2 + 2 + 16 + 4 + 4 + 4);
    if (body_len)
        std::memcpy(out.data() + header_size, body, body_len);
}

parse_result decode_header(const std::uint8_t *p, std::size_t len, header &h)
{
    if (len < header_size || !read_header(p, h))
        return parse_result::short_or_garbled;
    // A datagram is exactly one packet: with a 76-octet header, 100 octets must announce a body of
    // 24.
    if (h.body_len > max_body || h.body_len != len - header_size)
        return parse_result::bad_length;
    return parse_result::ok;
}

// The body may not have arrived yet, so its length is only held to the limit; the caller waits for
// the rest.
bool decode_stream_header(const std::uint8_t *p, header &h) { return read_header(p, h) && h.body_len <= max_body; }

bool same_call(const header &a, const header &b)
{
    // The activity and the sequence number together name a call; this is how the client passes
    // over late replies to its earlier calls.
    return a.seq == b.seq && std::memcmp(&a.activity, &b.activity, sizeof(uuid_t)) == 0;
}

} // namespace dce::rpc
