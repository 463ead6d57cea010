// The message calls: tables, catalogue names, texts by code and formatted printing.
#include <dce/dce_msg.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "msg_lookup.h"

namespace dce_msg {
// These are defined in msg_lookup.cpp and declared here by hand, so a changed signature must be
// changed in both places.
void define(const dce_msg_table_t *table, unsigned32 count);
void define_catalogue(unsigned32 family, const std::string &name);
std::string catalogue_of(unsigned32 family);
} // namespace dce_msg

namespace {

// Uses malloc so that C callers can release the text with free; gives null when memory runs out.
unsigned char *dup_text(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return reinterpret_cast<unsigned char *>(p);
}

// Formats in two passes, one to measure and one to write. Returns null for an unknown code, a
// format error or no memory; otherwise the caller frees the result.
char *vformat(unsigned32 code, va_list ap)
{
    auto text = dce_msg::lookup(code);
    if (!text)
        return nullptr;
    va_list ap2;
    // The measuring pass consumes its argument list, so it works on a copy and leaves ap for the
    // second pass.
    va_copy(ap2, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, text->c_str(), ap2);
    va_end(ap2);
    if (n < 0)
        return nullptr;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (out)
        std::vsnprintf(out, static_cast<size_t>(n) + 1, text->c_str(), ap);
#pragma GCC diagnostic pop
    return out;
}

} // namespace

extern "C" {

void dce_msg_define_cat_name(unsigned32 code, const char *name)
{
    // The low 12 bits are dropped, so one name serves all codes of a family. A null name is stored
    // as empty, which brings back the default name below.
    dce_msg::define_catalogue(code >> 12, name ? name : "");
}

void dce_msg_cat_name(unsigned32 code, char *name, size_t size)
{
    // Takes the registry's lock, so this function must not be called with that lock held;
    // from_catalogue asks for the name before locking.
    std::string named = dce_msg::catalogue_of(code >> 12);
    // Without a given name, code 0x12345678 has family 0x12345 and yields "dce12345.cat".
    if (!named.empty())
        std::snprintf(name, size, "%s", named.c_str());
    else
        std::snprintf(name, size, "dce%05x.cat", static_cast<unsigned>(code >> 12));
}

void dce_msg_define_msg_table(const dce_msg_table_t *table, unsigned32 count, unsigned32 *status)
{
    if (!table || count == 0) {
        if (status)
            *status = msg_s_bad_table;
        return;
    }
    // The texts are copied, and a message defined again replaces the earlier text.
    dce_msg::define(table, count);
    if (status)
        *status = msg_s_ok;
}

unsigned char *dce_msg_get_msg(unsigned32 code, unsigned32 *status)
{
    auto text = dce_msg::lookup(code);
    unsigned char *out = text ? dup_text(*text) : nullptr;
    // A text that was found but has no copy means that malloc failed.
    if (status)
        *status = out ? msg_s_ok : (text ? msg_s_no_memory : msg_s_not_found);
    return out;
}

unsigned char *dce_msg_get_default_msg(unsigned32 code, unsigned32 *status)
{
    // Bypasses the catalogues, so NLSPATH has no effect on the result.
    auto text = dce_msg::lookup_default(code);
    unsigned char *out = text ? dup_text(*text) : nullptr;
    if (status)
        *status = out ? msg_s_ok : (text ? msg_s_no_memory : msg_s_not_found);
    return out;
}

unsigned char *dce_sprintf(unsigned32 code, ...)
{
    va_list ap;
    va_start(ap, code);
    char *out = vformat(code, ap);
    va_end(ap);
    return reinterpret_cast<unsigned char *>(out);
}

// Returns the number of bytes written, or -1 when there is no text or the stream took less than
// all of it.
static int vprint(FILE *f, unsigned32 code, va_list ap)
{
    char *out = vformat(code, ap);
    if (!out)
        return -1;
    size_t n = std::strlen(out);
    size_t w = std::fwrite(out, 1, n, f);
    std::free(out);
    return w == n ? static_cast<int>(n) : -1;
}

int dce_printf(unsigned32 code, ...)
{
    va_list ap;
    va_start(ap, code);
    int n = vprint(stdout, code, ap);
    va_end(ap);
    return n;
}

int dce_fprintf(void *stream, unsigned32 code, ...)
{
    va_list ap;
    va_start(ap, code);
    int n = vprint(static_cast<FILE *>(stream), code, ap);
    va_end(ap);
    return n;
}

} // extern "C"
