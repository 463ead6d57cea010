// The bin log's event records: encoding, checked decoding and the event each one gives.
#include "event_record.h"

#include <cstring>

namespace dce_ems {
namespace {

const char kMagic[4] = {'E', 'V', 'T', '1'};

// Writes the low byte first whatever the host's byte order: 0x0102 in 2 bytes becomes 02 01. Bits
// above the given width are dropped.
void put(std::string &out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The length goes ahead of the text, so "ab" becomes 02 00 00 00 61 62 and may contain zero bytes.
void put_text(std::string &out, const std::string &text)
{
    put(out, text.size(), 4);
    out += text;
}

// encode and decode both take value sizes from here, so they cannot disagree. A positive result is
// a fixed width, -1 a counted value and 0 an unknown format. A new format needs a case here and
// one in to_event.
int width_of(std::uint16_t format)
{
    switch (format) {
    case ems_c_attr_int16:
    case ems_c_attr_uint16:
        return 2;
    case ems_c_attr_int32:
    case ems_c_attr_uint32:
        return 4;
    case ems_c_attr_uint64:
    case ems_c_attr_float64:
        return 8;
    case ems_c_attr_utc:
        return 16;
    case ems_c_attr_char_string:
    case ems_c_attr_bytes:
        return -1; // counted
    default:
        return 0; // unknown
    }
}

// A bounds-checked cursor over bytes it does not own. at_ never passes n_, so n_ - at_ cannot
// wrap, and each read compares its length with that remainder before touching memory.
class Reader {
  public:
    Reader(const unsigned char *p, std::size_t n) : p_(p), n_(n) {}
    bool take(std::uint64_t &v, int bytes)
    {
        if (n_ - at_ < static_cast<std::size_t>(bytes))
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(p_[at_ + i]) << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return true;
    }
    bool take_text(std::string &out)
    {
        std::uint64_t len;
        // take has already moved past the four length bytes, so len is compared with what follows
        // them. On failure those four bytes stay consumed; decode gives up then.
        if (!take(len, 4) || len > n_ - at_)
            return false;
        out.assign(reinterpret_cast<const char *>(p_ + at_), len);
        at_ += len;
        return true;
    }
    bool take_raw(void *out, std::size_t len)
    {
        if (len > n_ - at_)
            return false;
        std::memcpy(out, p_ + at_, len);
        at_ += len;
        return true;
    }
    bool done() const { return at_ == n_; }

  private:
    const unsigned char *p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

} // namespace

// A negative value is sign-extended to 64 bits: -2 as int16 is held as 0xfffffffffffffffe, put
// writes its low bytes FE FF, and decode extends them to the same value again.
Item int_item(std::uint16_t format, std::int64_t value)
{
    Item i;
    i.format = format;
    i.bits = static_cast<std::uint64_t>(value);
    return i;
}

Item text_item(const std::string &text)
{
    Item i;
    i.format = ems_c_attr_char_string;
    i.bytes = text;
    return i;
}

Item float_item(double value)
{
    Item i;
    i.format = ems_c_attr_float64;
    // Copies the bit pattern; a cast would convert the number and turn 1.5 into 1.
    std::memcpy(&i.bits, &value, sizeof value);
    return i;
}

Item utc_item(const utc_t &value)
{
    Item i;
    i.format = ems_c_attr_utc;
    i.utc = value;
    return i;
}

// The body is built first because its length precedes it in the record. Staying within kMaxBody
// and kMaxItems is left to the caller; decode answers bad past either.
std::string encode(const Record &r)
{
    std::string body;
    // The flag is inverted on the wire: a serviceability record is kind 0, and decode turns it
    // back.
    put(body, r.svc ? 0 : 1, 1);
    put_text(body, r.origin);
    put_text(body, r.program);
    put(body, r.pid, 4);
    put(body, r.severity, 2);
    put(body, r.items.size(), 4);
    for (const Item &i : r.items) {
        put(body, i.format, 1);
        int w = width_of(i.format);
        if (w == 16)
            body.append(reinterpret_cast<const char *>(i.utc.char_array), 16);
        else if (w > 0)
            put(body, i.bits, w);
        else
            put_text(body, i.bytes);
    }
    std::string out(kMagic, 4);
    put(out, body.size(), 4);
    return out + body;
}

Decoded decode(const unsigned char *data, std::size_t size, Record &out, std::size_t &used)
{
    // Too short for the header, so only the magic bytes present are compared: "EV" or nothing at
    // all is incomplete, "EX" is already bad. The push supplier retries an incomplete record on a
    // later call but reports a bad one.
    if (size < 8)
        return size > 0 && std::memcmp(data, kMagic, size < 4 ? size : 4) != 0 ? Decoded::bad : Decoded::incomplete;
    if (std::memcmp(data, kMagic, 4) != 0)
        return Decoded::bad;
    std::uint64_t len = 0;
    Reader head(data + 4, 4);
    head.take(len, 4);
    // Must come before the size test below, or a damaged length would look incomplete and the
    // supplier would keep waiting for bytes that never come.
    if (len > kMaxBody)
        return Decoded::bad;
    // size is at least 8 here, so the subtraction cannot wrap. With 60 bytes present and a body
    // length of 100, 52 is less than 100 and the record is incomplete.
    if (size - 8 < len)
        return Decoded::incomplete;
    // Limited to this body, so no field can read into the next record. From here on a short field
    // means bad, not incomplete, since the whole body is present.
    Reader r(data + 8, len);
    Record rec;
    std::uint64_t kind, pid, sev, count;
    // The order of the reads is the order of the fields in the body, and count is bounded before
    // the loop relies on it.
    if (!r.take(kind, 1) || kind > 1 || !r.take_text(rec.origin) || !r.take_text(rec.program) || !r.take(pid, 4) ||
        !r.take(sev, 2) || !r.take(count, 4) || count > kMaxItems)
        return Decoded::bad;
    rec.svc = kind == 0;
    rec.pid = static_cast<std::uint32_t>(pid);
    rec.severity = static_cast<std::uint16_t>(sev);
    for (std::uint64_t n = 0; n < count; ++n) {
        Item i;
        std::uint64_t format;
        if (!r.take(format, 1))
            return Decoded::bad;
        i.format = static_cast<std::uint16_t>(format);
        int w = width_of(i.format);
        // Width 0, an unknown format, fails the last test and makes the record bad: without a size
        // the next item could not be found.
        bool ok = w == 16 ? r.take_raw(i.utc.char_array, 16)
                  : w > 0 ? r.take(i.bits, w)
                          : w < 0 && r.take_text(i.bytes);
        if (!ok)
            return Decoded::bad;
        // the signed kinds keep their sign in the 64 bits
        if (i.format == ems_c_attr_int16)
            i.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(i.bits)));
        else if (i.format == ems_c_attr_int32)
            i.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(i.bits)));
        rec.items.push_back(std::move(i));
    }
    // Bytes left after the last item mean the length and the content disagree.
    if (!r.done())
        return Decoded::bad;
    // out and used are written only on success. A 40-byte body gives used 48, the step that takes
    // the supplier to the next record.
    out = std::move(rec);
    used = static_cast<std::size_t>(8 + len);
    return Decoded::ok;
}

// Builds the event on the heap with pointers into its own texts and items, so they are good only
// while the OwnedEvent lives. rec itself is copied from and may go away.
std::unique_ptr<OwnedEvent> to_event(const Record &rec)
{
    auto e = std::make_unique<OwnedEvent>();
    // texts is a deque because push_back leaves its existing elements in place; in a vector,
    // growth could move short strings and leave earlier pointers dangling.
    auto text = [&](const std::string &s) {
        e->texts.push_back(s);
        return e->texts.back().data();
    };
    ems_event_header_t &h = e->event.header;
    h.type = rec.svc ? ems_c_svc_type : ems_c_generic_type;
    h.origin.netname.name = text(rec.origin);
    h.origin.descname = text(rec.program);
    h.origin.pid = rec.pid;
    h.severity = rec.severity;
    // The time of this conversion; the record header holds no time of its own.
    utc_gettime(&h.received);
    // Sized once before the loop, so the array does not move while it is filled and its address
    // can be handed out below.
    e->items.resize(rec.items.size());
    for (std::size_t n = 0; n < rec.items.size(); ++n) {
        const Item &i = rec.items[n];
        ems_attr_value_t &v = e->items[n].attr_value;
        v.format = i.format;
        switch (i.format) {
        case ems_c_attr_int16:
            // Narrowing undoes the sign extension: 0xfffffffffffffffe becomes -2 again.
            v.tagged_union.int16_v = static_cast<signed16>(i.bits);
            break;
        case ems_c_attr_uint16:
            v.tagged_union.uint16_v = static_cast<unsigned16>(i.bits);
            break;
        case ems_c_attr_int32:
            v.tagged_union.int32_v = static_cast<signed32>(i.bits);
            break;
        case ems_c_attr_uint32:
            v.tagged_union.uint32_v = static_cast<unsigned32>(i.bits);
            break;
        case ems_c_attr_uint64:
            v.tagged_union.uint64_v = i.bits;
            break;
        case ems_c_attr_float64:
            std::memcpy(&v.tagged_union.float64_v, &i.bits, sizeof(double));
            break;
        case ems_c_attr_utc:
            v.tagged_union.utc_v = i.utc;
            break;
        case ems_c_attr_char_string:
            v.tagged_union.char_string_v = text(i.bytes);
            break;
        case ems_c_attr_bytes:
            // The size is passed along because byte values may contain zeros, so their end cannot
            // be found from the data.
            v.tagged_union.bytes_v.size = static_cast<unsigned32>(i.bytes.size());
            v.tagged_union.bytes_v.data = reinterpret_cast<unsigned char *>(text(i.bytes));
            break;
        default:
            break;
        }
    }
    e->event.count = static_cast<unsigned32>(e->items.size());
    // An event without items gets a null pointer together with a count of 0.
    e->event.item = e->items.empty() ? nullptr : e->items.data();
    return e;
}

} // namespace dce_ems
