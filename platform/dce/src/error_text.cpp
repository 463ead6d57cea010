// The text of a DCE status code.
#include <dce/dce_error.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "status_table.h"

// Binary-searches dce_status_entries, which must be sorted by ascending code. A hit copies the
// entry's text and sets 0; a miss writes the number and sets -1. The caller's buffer must hold
// dce_c_error_string_len bytes, and longer text is cut.
extern "C" void dce_error_inq_text(unsigned long code, unsigned char *error_text, int *status)
{
    const dce_status_entry *begin = dce_status_entries;
    const dce_status_entry *end = dce_status_entries + dce_status_entry_count;
    const auto *it =
        std::lower_bound(begin, end, code, [](const dce_status_entry &e, unsigned long c) { return e.code < c; });
    char *out = reinterpret_cast<char *>(error_text);
    if (it != end && it->code == code) {
        std::snprintf(out, dce_c_error_string_len, "%s", it->text);
        if (status)
            *status = 0;
        return;
    }
    // The mask keeps eight hex digits where unsigned long has 64 bits.
    std::snprintf(out, dce_c_error_string_len, "status 0x%08lx", code & 0xffffffffUL);
    if (status)
        *status = -1;
}
