// Small text helpers shared by the parts.
#pragma once

#include <cstddef>
#include <string_view>

namespace dcehost {

// A new[]-allocated, NUL-terminated copy of `len` bytes of `text` (free with delete[]).
char *heap_copy(const char *text, std::size_t len);
// The same of a NUL-terminated text or of a string's bytes.
char *heap_copy(const char *text);
inline char *heap_copy(std::string_view text) { return heap_copy(text.data(), text.size()); }

} // namespace dcehost
