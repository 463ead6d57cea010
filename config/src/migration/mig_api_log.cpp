// The migration command's record of DCE runtime calls: a trace line, a report on
// screen and in the configuration log, and a detail line with the call's arguments,
// each steered by the migration's log switches.
#include "cellconf/messages.h"
#include "cellconf/migration.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Only the address of this byte is used. It ends an argument list, so a null text or the number
// zero can still be passed as a value.
const char end_marker = 0;
// The fullest overload passes five values and then the end marker, which fits. A longer list is
// read no further than seven values.
constexpr int kSlots = 7;

// Each value must travel as a pointer, because the worker reads its variable arguments as const
// void *. A plain uint32_t there would be read with the wrong type.
const void *num(uint32_t n) { return reinterpret_cast<const void *>(static_cast<uintptr_t>(n)); }

// Whether an overload hands the call on at all.
bool wanted(uint32_t type, uint32_t status)
{
    if (type == 2 && !trace_enabled)
        return false;
    // Type 1 reports a status, so zero leaves nothing to tell: wanted(1, 0) is false and wanted(1,
    // 5) is true, whatever the switches say.
    return !(type == 1 && status == 0);
}

// The first word of the call's text names the call in the detail line.
std::string first_token(const char *text)
{
    // Leading separators are skipped first, so "  bind (h)" gives "bind". Blank text gives an
    // empty string.
    const char *seps = " \t\n\r";
    const char *p = text + std::strspn(text, seps);
    return std::string(p, std::strcspn(p, seps));
}

} // namespace

const char *const MigApiEnd = &end_marker;

// Types 2 and 4 go to the trace alone, while type 1 also carries a status to the screen and the
// extra log. The list after format must end with MigApiEnd.
void mig_api_log_worker(uint32_t type, uint32_t status, uint32_t room, const char *apiText, const char *format, ...)
{
    (void)room; // the detail text is sized to what it holds
    if (!display_enabled && !extra_log_enabled && !trace_enabled)
        return;
    if (!trace_enabled && (type == 2 || type == 4))
        return;
    const char *api = apiText ? apiText : "";
    long code = static_cast<long>(status);

    // Type 4 takes this plain line even when tracing is enhanced, and returns before any argument
    // is read, which is why its format may be null.
    if ((trace_enabled && !trace_enhanced) || type == 4) {
        if (type == 1)
            PrintLogMsg(1376, MSG_TRACE, api, code, EndMsg);
        else
            PrintLogMsg(MSG_PASS_THROUGH, MSG_TRACE, api, EndMsg);
        if (type == 4)
            return;
    }
    if (display_enabled && type == 1) {
        if (EntryName[0])
            PutMsg(1375, EntryName, EndMsg);
        PutMsg(1376, api, code, EndMsg);
    }
    bool enhanced = trace_enabled && trace_enhanced;
    // The detail line is built only for a type 1 call with the extra log on, or for enhanced
    // tracing.
    if (!((extra_log_enabled && type == 1) || enhanced))
        return;

    const void *slots[kSlots];
    int given = 0;
    va_list ap;
    va_start(ap, format);
    // A null counts as a value and takes its slot; only the marker's address or a full array stops
    // the reading.
    for (; given < kSlots; ++given) {
        const void *p = va_arg(ap, const void *);
        if (p == MigApiEnd)
            break;
        slots[given] = p;
    }
    va_end(ap);
    // The call's own text is written as it stands; only the caller's format is filled.
    std::string detail = type == 2 ? api : first_token(api);
    char *filled = FillSlots(format ? format : "", slots, given);
    if (filled)
        detail += filled;
    // The detail string holds its own copy by now, so the filled text can be released before the
    // line is logged.
    cfg_free_msg(filled);

    if (type == 1) {
        // One call serves both destinations: with the extra log on and plain tracing, bits is
        // MSG_EXTRA alone.
        int bits = (extra_log_enabled ? MSG_EXTRA : 0) | (enhanced ? MSG_TRACE : 0);
        if (bits)
            PrintLogMsg(1376, bits, detail.c_str(), code, EndMsg);
    } else if (type == 2 && enhanced) {
        PrintLogMsg(MSG_PASS_THROUGH, MSG_TRACE, detail.c_str(), EndMsg);
    }
}

void mig_api_trace(const char *text)
{
    if (trace_enabled)
        mig_api_log_worker(4, 0, 0, text, nullptr, MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, 0, apiText, format, MigApiEnd);
}

// A null text1 is still passed and fills slot 0, so the values after it keep their places.
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, static_cast<uint32_t>(text1 ? std::strlen(text1) : 0), apiText, format, text1,
                           MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, static_cast<uint32_t>((text1 ? std::strlen(text1) : 0) + 10), apiText, format,
                           text1, num(n1), MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1, uint32_t n2)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, static_cast<uint32_t>((text1 ? std::strlen(text1) : 0) + 40), apiText, format,
                           text1, num(n1), num(n2), MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1, uint32_t n2, uint32_t n3)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, static_cast<uint32_t>((text1 ? std::strlen(text1) : 0) + 40), apiText, format,
                           text1, num(n1), num(n2), num(n3), MigApiEnd);
}

// With no text the numbers start at slot 0, whereas n1 is in slot 1 in the overloads that take
// text1. The format must match the overload chosen.
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, 20, apiText, format, num(n1), num(n2), MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2,
                 uint32_t n3)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, 30, apiText, format, num(n1), num(n2), num(n3), MigApiEnd);
}

void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2,
                 uint32_t n3, uint32_t n4, uint32_t n5)
{
    if (wanted(type, status))
        mig_api_log_worker(type, status, 50, apiText, format, num(n1), num(n2), num(n3), num(n4), num(n5), MigApiEnd);
}
