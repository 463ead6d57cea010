// Formatting of numbered messages.
#include <cellconf/messages.h>
#include <cellconf/startup.h>
#include "common/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using dcehost::heap_copy;

namespace {

// Its address is what matters, not its value: no caller's argument can share it, so even a null
// argument can be told from the end of the list.
const char end_marker = 0;

// Limit for collect and FillSlots alike; arguments beyond it are not read.
constexpr int kMaxArgs = 9;

// Unused slots are null, but fill goes by given, so a null argument that was passed differs from
// one that is missing.
struct Args {
    const void *slot[kMaxArgs];
    int given; // slots before EndMsg
};

// Arguments are taken as pointer-sized slots up to EndMsg; each is read back
// with the type its conversion asks for.
Args collect(va_list ap)
{
    Args a{};
    // Ends at EndMsg or after nine slots. A shorter call without EndMsg would read past its own
    // arguments.
    for (; a.given < kMaxArgs; ++a.given) {
        const void *p = va_arg(ap, const void *);
        if (p == EndMsg)
            break;
        a.slot[a.given] = p;
    }
    return a;
}

// Fills the conversions of text with the arguments; a conversion without an
// argument prints as an empty text, whatever its type.
std::string fill(const char *text, const Args &a)
{
    std::string out;
    int next = 0;
    for (const char *p = text; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Walks over flags, width and precision, then over length letters, so that q ends on the
        // conversion letter. For "%-5ld" spec is the whole text and conv is 'd'.
        const char *q = p + 1;
        while (*q && std::strchr("-+ #0123456789.", *q))
            ++q;
        while (*q == 'l' || *q == 'h')
            ++q;
        // The text ended inside a conversion, so the rest is copied as written.
        if (!*q) {
            out += p;
            break;
        }
        std::string spec(p, static_cast<size_t>(q - p + 1));
        char conv = *q;
        // Each conversion except "%%" uses up an argument, even one of an unknown type, which
        // keeps the later ones aligned. "%d%%" with 90 gives "90%".
        int i = next++;
        p = q;
        if (i >= a.given) {
            if (conv == 's' || conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'o')
                continue; // missing argument
            out += spec;
            continue;
        }
        char buf[64];
        const void *v = a.slot[i];
        // Decides how much of the slot is read back: a long with 'l', otherwise an int. The type
        // must match spec, which is handed to snprintf unchanged.
        bool is_long = spec.find('l') != std::string::npos;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        switch (conv) {
        case 's': {
            std::string tmp;
            const char *s = v ? static_cast<const char *>(v) : "(null)";
            // The first call only measures, so a text of any length fits. The extra byte is for
            // snprintf's terminator and is cut off again afterwards.
            int n = std::snprintf(nullptr, 0, spec.c_str(), s);
            if (n > 0) {
                tmp.resize(static_cast<size_t>(n) + 1);
                std::snprintf(tmp.data(), tmp.size(), spec.c_str(), s);
                tmp.resize(static_cast<size_t>(n));
            }
            out += tmp;
            break;
        }
        case 'd':
        case 'i':
            if (is_long)
                std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long>(reinterpret_cast<intptr_t>(v)));
            else
                std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(reinterpret_cast<intptr_t>(v)));
            out += buf;
            break;
        case 'u':
        case 'x':
        case 'o':
            if (is_long)
                std::snprintf(buf, sizeof buf, spec.c_str(),
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v)));
            else
                std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(v)));
            out += buf;
            break;
        default:
            out += spec; // not a conversion this table uses: shown as written
            break;
        }
#pragma GCC diagnostic pop
    }
    return out;
}

} // namespace

extern "C" {

const char *const EndMsg = &end_marker;

// An unknown code yields CELLCONF_MSG_COUNT, one past the last index. GetMessage and PutMsg2
// reject that value, so callers can pass the result on unchecked.
int GetMsgIndex(unsigned32 code)
{
    for (int i = 0; i < CELLCONF_MSG_COUNT; ++i)
        if (MsgActTable[i].code == code)
            return i;
    return CELLCONF_MSG_COUNT;
}

// For arguments already held in an array: count takes the place of EndMsg, and a null slot is an
// ordinary argument.
char *FillSlots(const char *text, const void *const *slots, int count)
{
    if (!text)
        return nullptr;
    Args a{};
    for (; a.given < count && a.given < kMaxArgs; ++a.given)
        a.slot[a.given] = slots[a.given];
    return heap_copy(fill(text, a));
}

// Puts the code in front of error messages only: code 0x1a with "failed" gives "0x1a: failed".
// Other types are copied unchanged.
char *FormatMsg(int index, const char *text)
{
    if (!text || index < 0 || index >= CELLCONF_MSG_COUNT)
        return nullptr;
    if (MsgActTable[index].type != MSG_TYPE_ERROR)
        return heap_copy(text);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "0x%lx: ", static_cast<unsigned long>(MsgActTable[index].code));
    return heap_copy(std::string(prefix) + text);
}

// Returns null for a bad index or when the facility gives no text; otherwise the caller releases
// the result with cfg_free_msg. It works on a copy of args, so the caller's list is not advanced.
char *GetMessage(int index, va_list args)
{
    if (index < 0 || index >= CELLCONF_MSG_COUNT)
        return nullptr;
    va_list ap;
    va_copy(ap, args);
    Args a = collect(ap);
    va_end(ap);
    char *copy = nullptr;
    sp.LockMutex();
    // the facility gives the catalogue's text when installed, else the table's
    unsigned32 st = 0;
    unsigned char *text = dce_msg_get_msg(MsgActTable[index].code, &st);
    if (text) {
        // The arguments go in before the prefix is added, so the prefix is never scanned for
        // conversions.
        copy = FormatMsg(index, fill(reinterpret_cast<char *>(text), a).c_str());
        // This text comes from the DCE facility and goes back through free, unlike the copy, which
        // belongs to delete[].
        std::free(text);
    }
    sp.UnlockMutex();
    return copy;
}

char *cfg_sprintf2(int index, va_list args) { return GetMessage(index, args); }

char *cfg_sprintf(int index, ...)
{
    va_list ap;
    va_start(ap, index);
    char *t = GetMessage(index, ap);
    va_end(ap);
    return t;
}

char *dcf_sprintf(unsigned32 code, ...)
{
    va_list ap;
    va_start(ap, code);
    char *t = GetMessage(GetMsgIndex(code), ap);
    va_end(ap);
    return t;
}

// Pairs with new[], while cfg_dce_free below pairs with malloc. The two are not interchangeable;
// null is fine for both.
void cfg_free_msg(char *text) { delete[] text; }

void cfg_dce_free(void *p) { std::free(p); }

} // extern "C"
