// Time texts come from users (command lines) and peers: every input must be
// refused or read, and whatever is read must write back to a text that reads
// again (a relative text then writes the same text once more).
#include <dce/utc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy
    utc_t u, again;
    char out[128];
    if (utc_mkasctime(&u, text.c_str()) == 0) {
        if (utc_ascgmtime(out, sizeof out, &u) != 0 || utc_mkasctime(&again, out) != 0)
            std::abort();
    }
    if (utc_mkascreltime(&u, text.c_str()) == 0) {
        if (utc_ascreltime(out, sizeof out, &u) != 0 || utc_mkascreltime(&again, out) != 0)
            std::abort();
        char back[128];
        if (utc_ascreltime(back, sizeof back, &again) != 0 || std::strcmp(out, back) != 0)
            std::abort();
    }
    return 0;
}
