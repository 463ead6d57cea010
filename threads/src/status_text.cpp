// Texts of the threads status codes: the catalogue dcethd.cat first, then the built-in
// table.
#include <dce/dce_exc.h>

#include <cstdio>
#include <cstring>
#include <nl_types.h>

namespace {

// One built-in text, found by an exact match of the whole code.
struct StatusText {
    unsigned long code;
    const char *text;
};

const StatusText table[] = {
#include "status_rows.inc"
};

// The family spans 4096 codes, and the low 12 bits are the message number: 0x177db005 asks for
// message 5 of set 1.
constexpr unsigned long kFamilyFirst = 0x177db000;
constexpr unsigned long kFamilyLast = 0x177dbfff;
// The caller's buffer must hold 160 bytes; longer text is cut to fit, with its terminator.
constexpr size_t kBuffer = 160;
// Given to catgets as the default, so that getting it back shows the message is missing.
const char *const kAbsent = "?NOPE?";

} // namespace

extern "C" void dce_cma_error_inq_text(unsigned long status, unsigned char *buffer, int *status_out)
{
    *status_out = -1;
    char *out = reinterpret_cast<char *>(buffer);
    const char *text = nullptr;
    nl_catd cat = reinterpret_cast<nl_catd>(-1);
    if (status >= kFamilyFirst && status <= kFamilyLast) {
        cat = catopen("dcethd.cat", 0);
        if (cat != reinterpret_cast<nl_catd>(-1)) {
            const char *t = catgets(cat, 1, static_cast<int>(status & 0xfff), kAbsent);
            if (t && std::strcmp(t, kAbsent) != 0)
                text = t;
        }
        if (!text)
            for (const auto &row : table)
                if (row.code == status) {
                    text = row.text;
                    break;
                }
    }
    if (text) {
        std::snprintf(out, kBuffer, "%s (dce / thd)", text);
        *status_out = 0;
    } else {
        std::snprintf(out, kBuffer, "Internal CMA error: unknown message number 0x%8.8lx", status);
    }
    // Closed last, because text may point into the catalogue until it has been formatted.
    if (cat != reinterpret_cast<nl_catd>(-1))
        catclose(cat);
}
