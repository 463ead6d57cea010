// cmc messages, looked up by id in the built-in table.
#include "cmc_output.h"

#include <cds/cmc_texts.h>

#include <cstdarg>
#include <cstdio>

namespace {

const char *lookup(uint32_t id)
{
    const char *text = cmc_default_text(id);
    return text ? text : "";
}

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

void cmc_register_table() {}

void cmc_print(uint32_t id, ...)
{
    va_list ap;
    va_start(ap, id);
    std::string text = vformat(lookup(id), ap);
    va_end(ap);
    fputs(text.c_str(), stdout);
}

std::string cmc_format(uint32_t id, ...)
{
    va_list ap;
    va_start(ap, id);
    std::string text = vformat(lookup(id), ap);
    va_end(ap);
    return text;
}
