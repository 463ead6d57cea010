// obj.conf text from a file an administrator (or anyone who can write it) prepared.
#include "../src/objconf.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<objconf::Directive> d;
    std::string error;
    (void)objconf::parse(std::string(reinterpret_cast<const char *>(data), size), d, error);
    return 0;
}
