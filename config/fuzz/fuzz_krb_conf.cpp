// krb.conf is a file of the host: whatever it holds, the rewrite for the cell's master
// keeps every other line as it was and never runs past the text.
#include "cellconf/security_sites.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

size_t Lines(const std::string &t)
{
    size_t n = 0;
    for (char c : t)
        n += c == '\n';
    return n + (!t.empty() && t.back() != '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    bool replaced = false;
    std::string out = KrbConfWithMaster(text, "/.../demo.cell", "master.example.com", &replaced);
    if (!replaced && out != text)
        std::abort();
    if (Lines(out) != Lines(text))
        std::abort();
    return 0;
}
