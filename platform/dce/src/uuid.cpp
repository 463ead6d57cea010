// DCE uuid_t calls over libuuid; uuid_t keeps its fields in host order, libuuid
// keeps the 16 octets in network order.
#include <dce/uuid.h>

#include "uuid_octets.h"

#include <cstdlib>
#include <cstring>

namespace {

// Shifts put the most significant octet first on any host. uuid_compare and uuid_hash rely on this
// fixed order.
void to_octets(const uuid_t *u, unsigned char o[16])
{
    o[0] = u->time_low >> 24;
    o[1] = u->time_low >> 16;
    o[2] = u->time_low >> 8;
    o[3] = u->time_low;
    o[4] = u->time_mid >> 8;
    o[5] = u->time_mid;
    o[6] = u->time_hi_and_version >> 8;
    o[7] = u->time_hi_and_version;
    o[8] = u->clock_seq_hi_and_reserved;
    o[9] = u->clock_seq_low;
    std::memcpy(o + 10, u->node, 6);
}

void from_octets(const unsigned char o[16], uuid_t *u)
{
    // The casts come before the shifts because an octet of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    u->time_low = (unsigned32)o[0] << 24 | (unsigned32)o[1] << 16 | (unsigned32)o[2] << 8 | o[3];
    u->time_mid = (unsigned16)(o[4] << 8 | o[5]);
    u->time_hi_and_version = (unsigned16)(o[6] << 8 | o[7]);
    u->clock_seq_hi_and_reserved = o[8];
    u->clock_seq_low = o[9];
    std::memcpy(u->node, o + 10, 6);
}

// Stands in for null uuid arguments in the calls below, so those treat null as the nil uuid.
const uuid_t nil_uuid{};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The older dotted form "xxxxxxxxxxxx.ff.hh.hh.hh.hh.hh.hh.hh": a 32-bit and a 16-bit time
// word, then family and seven host octets, which fill the clock and node fields.
bool parse_old_form(const char *t, uuid_t *u)
{
    // The dashed form is also 36 characters long, but has no "." at index 12, which tells the two
    // apart. Testing the length first keeps the fixed indexes below inside the text.
    if (std::strlen(t) != 36 || t[12] != '.')
        return false;
    unsigned char b[14];
    int n = 0;
    // Twelve hex digits fill b[0] to b[5]; n runs on into the next loop, where eight groups of "."
    // and two digits fill b[6] to b[13].
    for (int i = 0; i < 12; i += 2, ++n) {
        int h = hex_value(t[i]), l = hex_value(t[i + 1]);
        if (h < 0 || l < 0)
            return false;
        b[n] = static_cast<unsigned char>(h << 4 | l);
    }
    for (int i = 12; i < 36; i += 3, ++n) {
        int h = hex_value(t[i + 1]), l = hex_value(t[i + 2]);
        if (t[i] != '.' || h < 0 || l < 0)
            return false;
        b[n] = static_cast<unsigned char>(h << 4 | l);
    }
    // u is written only once all the text has been accepted, so uuid_from_string can go on to try
    // the other form after a failure.
    u->time_low = (unsigned32)b[0] << 24 | (unsigned32)b[1] << 16 | (unsigned32)b[2] << 8 | b[3];
    u->time_mid = static_cast<unsigned16>(b[4] << 8 | b[5]);
    // The old form carries just 48 bits of time, which the two fields above use up.
    u->time_hi_and_version = 0;
    u->clock_seq_hi_and_reserved = b[6];
    u->clock_seq_low = b[7];
    std::memcpy(u->node, b + 8, 6);
    return true;
}

void set(unsigned32 *status, unsigned32 v)
{
    // Callers may pass a null status when they do not want the result code.
    if (status)
        *status = v;
}

} // namespace

extern "C" {

void uuid_create(uuid_t *u, unsigned32 *status)
{
    unsigned char o[16];
    dce::uuid_octets::generate(o);
    from_octets(o, u);
    set(status, uuid_s_ok);
}

void uuid_create_nil(uuid_t *u, unsigned32 *status)
{
    *u = nil_uuid;
    set(status, uuid_s_ok);
}

void uuid_to_string(const uuid_t *u, unsigned_char_t **out, unsigned32 *status)
{
    unsigned char o[16];
    to_octets(u ? u : &nil_uuid, o);
    // Room for 36 characters and the terminating NUL. The buffer passes to the caller, who must
    // release it.
    char *s = static_cast<char *>(std::malloc(37));
    if (!s) {
        *out = nullptr;
        set(status, uuid_s_internal_error);
        return;
    }
    dce::uuid_octets::unparse_lower(o, s);
    *out = reinterpret_cast<unsigned_char_t *>(s);
    set(status, uuid_s_ok);
}

void uuid_from_string(const unsigned_char_t *text, uuid_t *u, unsigned32 *status)
{
    // Missing or empty text is not an error: it yields the nil uuid with an ok status.
    if (!text || !*text) {
        *u = nil_uuid;
        set(status, uuid_s_ok);
        return;
    }
    if (parse_old_form(reinterpret_cast<const char *>(text), u)) {
        set(status, uuid_s_ok);
        return;
    }
    unsigned char o[16];
    // The length is checked as well as the syntax, so nothing may follow the 36 characters. On
    // failure u is left unchanged.
    if (std::strlen(reinterpret_cast<const char *>(text)) != 36 ||
        dce::uuid_octets::parse(reinterpret_cast<const char *>(text), o) != 0) {
        set(status, uuid_s_invalid_string_uuid);
        return;
    }
    from_octets(o, u);
    set(status, uuid_s_ok);
}

signed32 uuid_compare(const uuid_t *a, const uuid_t *b, unsigned32 *status)
{
    unsigned char oa[16], ob[16];
    // Comparing octets, most significant first, orders uuids by time_low as an unsigned number,
    // then by the later fields, the same on every host.
    to_octets(a ? a : &nil_uuid, oa);
    to_octets(b ? b : &nil_uuid, ob);
    set(status, uuid_s_ok);
    int c = std::memcmp(oa, ob, 16);
    // memcmp promises only a sign, so the result is reduced to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

boolean32 uuid_equal(const uuid_t *a, const uuid_t *b, unsigned32 *status) { return uuid_compare(a, b, status) == 0; }

boolean32 uuid_is_nil(const uuid_t *u, unsigned32 *status) { return uuid_compare(u, &nil_uuid, status) == 0; }

unsigned16 uuid_hash(const uuid_t *u, unsigned32 *status)
{
    unsigned char o[16];
    to_octets(u ? u : &nil_uuid, o);
    // An FNV-1a hash over the octets; it relies on unsigned32 multiplication wrapping, and equal
    // uuids hash alike on any host.
    unsigned32 h = 2166136261u;
    for (unsigned char c : o)
        h = (h ^ c) * 16777619u;
    set(status, uuid_s_ok);
    // Folds the upper half into the lower so that all 32 bits count: 0x12345678 gives 0x5678 ^
    // 0x1234 = 0x444c.
    return static_cast<unsigned16>(h ^ (h >> 16));
}

} // extern "C"
