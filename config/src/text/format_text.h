// printf-style formatting into a std::string sized for the result.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 1, 2))) inline std::string FormatText(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring call uses up `args`, so the second call needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A formatting error gives a negative count and thus an empty string.
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}
