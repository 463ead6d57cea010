// A serviceability event taken apart for its trap: message text, severity and origin.
#include "event_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A conversion's flags, width and precision ("-08.3"), checked before they reach
// snprintf: flags "-" and "0", then digits, then an optional "." and digits, each
// number at most kMaxWidth.
constexpr int kMaxWidth = 255;

// An empty spec or one of flags alone passes at once; otherwise the numbers must use up the whole
// text. For "-08.3" the flags end at the 8, number reads 8, the dot is stepped over and number
// reads 3.
bool sane_spec(const std::string &spec)
{
    std::size_t i = spec.find_first_not_of("-0");
    if (i == std::string::npos)
        return true;
    // No digits count as a number too, which lets ".3" and "8." through.
    auto number = [&](std::size_t &at) {
        std::size_t start = at;
        long v = 0;
        while (at < spec.size() && std::isdigit(static_cast<unsigned char>(spec[at])) != 0) {
            // The limit is tested after each digit, so v never passes 2559 and a long run of
            // digits cannot overflow: "999" fails at its third digit.
            v = v * 10 + (spec[at] - '0');
            if (v > kMaxWidth)
                return false;
            ++at;
        }
        return at >= start;
    };
    if (!number(i))
        return false;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        if (!number(i))
            return false;
    }
    // Anything left over fails, such as the "$" of "10$" or a second dot.
    return i == spec.size();
}

bool is_integer(const ems_attr_value_t *v)
{
    return v != nullptr &&
           (v->format == ems_c_attr_int16 || v->format == ems_c_attr_uint16 || v->format == ems_c_attr_int32 ||
            v->format == ems_c_attr_uint32 || v->format == ems_c_attr_uint64);
}

// The caller must have passed v through is_integer first, since v is read without a null check. A
// uint64 above the signed range keeps its bits and comes out negative.
long long int_value(const ems_attr_value_t *v)
{
    switch (v->format) {
    case ems_c_attr_int16:
        return v->tagged_union.int16_v;
    case ems_c_attr_uint16:
        return v->tagged_union.uint16_v;
    case ems_c_attr_int32:
        return v->tagged_union.int32_v;
    case ems_c_attr_uint32:
        return v->tagged_union.uint32_v;
    case ems_c_attr_uint64:
        return static_cast<long long>(v->tagged_union.uint64_v);
    default:
        return 0;
    }
}

// One conversion applied to its item; false when the item does not fit the letter.
// Integers take the width the message catalogue's formats were written for: 32 bits
// with "l", else 16 bits, and reach printf as an int, so "%lx" of -1 is "ffffffff"
// and "%u" of a 16-bit -1 is "65535".
bool convert(const std::string &spec, bool wide, char letter, const ems_attr_value_t *v, std::string &out)
{
    // The longest number is a double near 1.8e308 under "%.255f": a sign, 309 digits, the point
    // and 255 decimals make 566 bytes, within the 574 here.
    char buf[kMaxWidth * 2 + 64];
    std::string f = "%" + spec;
    int n = -1;
    // Cuts the value to the conversion's width, then sign-extends it to int: 70000 without "l"
    // becomes 4464, with "l" it stays 70000.
    auto signed_value = [&] {
        long long x = int_value(v);
        return wide ? static_cast<int>(static_cast<std::int32_t>(x)) : static_cast<int>(static_cast<std::int16_t>(x));
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (letter) {
    case 'd':
    case 'i':
        if (!is_integer(v))
            return false;
        n = std::snprintf(buf, sizeof buf, (f + "d").c_str(), signed_value());
        break;
    case 'o':
    case 'x':
    case 'X':
        if (!is_integer(v))
            return false;
        n = std::snprintf(buf, sizeof buf, (f + letter).c_str(), static_cast<unsigned>(signed_value()));
        break;
    case 'u':
        if (!is_integer(v))
            return false;
        n = std::snprintf(buf, sizeof buf, (f + "u").c_str(),
                          wide ? static_cast<unsigned>(static_cast<std::uint32_t>(int_value(v)))
                               : static_cast<unsigned>(static_cast<std::uint16_t>(int_value(v))));
        break;
    case 'c':
        if (!is_integer(v))
            return false;
        n = std::snprintf(buf, sizeof buf, (f + "c").c_str(),
                          static_cast<int>(static_cast<unsigned char>(int_value(v))));
        break;
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        if (v == nullptr || v->format != ems_c_attr_float64)
            return false;
        n = std::snprintf(buf, sizeof buf, (f + letter).c_str(), v->tagged_union.float64_v);
        break;
    case 's':
        if (v == nullptr || v->format != ems_c_attr_char_string || v->tagged_union.char_string_v == nullptr)
            return false;
        n = std::snprintf(buf, sizeof buf, (f + "s").c_str(), v->tagged_union.char_string_v);
        break;
    case 'p':
        if (!is_integer(v))
            return false;
        n = std::snprintf(buf, sizeof buf, (f + "llx").c_str(), static_cast<unsigned long long>(int_value(v)));
        if (n >= 0)
            out += "0x";
        break;
    case 'b':
        // byte data as hexadecimal pairs
        if (v == nullptr || v->format != ems_c_attr_bytes)
            return false;
        // Written straight to out, ignoring the spec, and cut at 128 bytes (256 digits).
        for (unsigned32 i = 0; i < v->tagged_union.bytes_v.size && i < 128; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", v->tagged_union.bytes_v.data[i]);
            out += pair;
        }
        return true;
    default:
        return false;
    }
#pragma GCC diagnostic pop
    if (n < 0)
        return false;
    // snprintf returns the length it wanted to write, so a longer string item is cut to the 573
    // bytes that buf holds before its terminator.
    out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
    return true;
}

} // namespace

// The pointer leads into the event itself, so it is good only as long as the event's items are.
const ems_attr_value_t *event_item(const ems_event_t *e, unsigned pos)
{
    if (e == nullptr || e->item == nullptr || pos >= e->count)
        return nullptr;
    return &e->item[pos].attr_value;
}

const char *event_text_item(const ems_event_t *e, unsigned pos)
{
    const ems_attr_value_t *v = event_item(e, pos);
    if (v == nullptr || v->format != ems_c_attr_char_string || v->tagged_union.char_string_v == nullptr)
        return "";
    return v->tagged_union.char_string_v;
}

long long event_int_item(const ems_event_t *e, unsigned pos)
{
    const ems_attr_value_t *v = event_item(e, pos);
    // is_integer also turns away the null of a missing item, so int_value never sees it.
    return is_integer(v) ? int_value(v) : 0;
}

const char *stristr(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    std::size_t m = std::strlen(pattern);
    for (const char *t = text;; ++t) {
        std::size_t i = 0;
        // The test for the text's end keeps i from running past the terminator when the pattern is
        // longer than what is left.
        while (i < m && t[i] != '\0' &&
               std::toupper(static_cast<unsigned char>(t[i])) == std::toupper(static_cast<unsigned char>(pattern[i])))
            ++i;
        if (i == m)
            return t;
        if (*t == '\0')
            return nullptr;
    }
}

// Walks the format from one "%" to the next, copying the plain text between and expanding
// conversions through convert. One that cannot be expanded stays as written, so a bad argument
// costs only its own piece of the message.
void build_event_text(const ems_event_t *e, char *out, std::size_t size)
{
    if (size == 0)
        return;
    const char *format = event_text_item(e, kItemFormat);
    // With 16 items or fewer there is no argument at 16. A null event ends up here too, with "" as
    // its format, since event_text_item accepts null.
    if (e == nullptr || e->count <= kItemFirstArg || *event_text_item(e, kItemArgTypes) == '\0' ||
        std::strchr(format, '%') == nullptr) {
        std::snprintf(out, size, "%s", format);
        return;
    }
    std::string text;
    unsigned next = kItemFirstArg;
    const char *p = format;
    while (const char *pct = std::strchr(p, '%')) {
        text.append(p, static_cast<std::size_t>(pct - p));
        const char *q = pct + 1;
        unsigned position = 0;
        // A position of one digit: "%2$s" gives 16 - 1 + 2 = 17, the second argument. "%10$s" does
        // not match, keeps "10$" as its spec and is turned down by sane_spec.
        if (q[0] >= '1' && q[0] <= '9' && q[1] == '$') {
            position = kItemFirstArg - 1 + static_cast<unsigned>(q[0] - '0');
            q += 2;
        }
        const char *spec_start = q;
        q += std::strspn(q, "-0123456789$.");
        std::string spec(spec_start, static_cast<std::size_t>(q - spec_start));
        // One "l" is taken; in "%lld" the second becomes the letter, so "%ll" is copied as written
        // and "d" follows as plain text.
        bool wide = *q == 'l';
        if (wide)
            ++q;
        if (*q == '\0') {
            text += pct; // the format ends inside a conversion
            p = q;
            break;
        }
        char letter = *q++;
        std::string whole(pct, static_cast<std::size_t>(q - pct));
        if (std::strchr("dioxXucefgEGspb", letter) == nullptr) {
            text += whole; // "%%", "%n" and unknown letters stay as written
        } else {
            // Conversions without a position take the items from 16 on in turn, and one that fails
            // still uses up its item, so later ones stay matched to theirs. A numbered position
            // leaves next alone.
            unsigned pos = position != 0 ? position : next++;
            std::string done;
            if (sane_spec(spec) && convert(spec, wide, letter, event_item(e, pos), done))
                text += done;
            else
                text += whole; // no such argument, the wrong kind, or a width past the limit
        }
        p = q;
        if (text.size() >= size)
            break;
    }
    text += p;
    std::snprintf(out, size, "%s", text.c_str());
}

// An event without an integer severity item reads as 0 and so falls to Unknown, counter 5.
EventSeverity event_severity(const ems_event_t *e)
{
    switch (event_int_item(e, kItemSeverity)) {
    case 1:
        return {"FATAL", 'F', 0};
    case 2:
        return {"ERROR", 'E', 1};
    case 3:
        return {"WARNING", 'W', 2};
    case 4:
        return {"NOTICE", 'N', 3};
    case 5:
        return {"NOTICE_VERBOSE", 'V', 4};
    default:
        return {"Unknown", 'U', 5};
    }
}

// For "/.../c1/hosts/h1" rest is "c1/hosts/h1", so len is 2, the cell is "c1" and the host "h1".
// With no "/.../" in front, or no "/hosts/" after it, cell and host get the same text.
void split_origin(const char *origin, char *cell, std::size_t cell_size, char *host, std::size_t host_size)
{
    if (origin == nullptr)
        origin = "";
    if (std::strncmp(origin, "/.../", 5) != 0) {
        std::snprintf(cell, cell_size, "%s", origin);
        std::snprintf(host, host_size, "%s", origin);
        return;
    }
    const char *rest = origin + 5;
    const char *hosts = stristr(rest, "/hosts/");
    if (hosts == nullptr) {
        std::snprintf(cell, cell_size, "%s", rest);
        std::snprintf(host, host_size, "%s", rest);
        return;
    }
    int len = static_cast<int>(hosts - rest);
    std::snprintf(cell, cell_size, "%.*s", len, rest);
    std::snprintf(host, host_size, "%s", hosts + 7);
}
