// Small text helpers.
#include "common/strings.h"

#include <cstring>

namespace dcehost {

// Copies text into a new[] buffer ending in a null byte, which the caller must release with
// delete[].
char *heap_copy(const char *text, std::size_t len)
{
    char *out = new char[len + 1];
    if (len)
        std::memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

char *heap_copy(const char *text) { return heap_copy(text, std::strlen(text)); }

} // namespace dcehost
