// Any octets as a stored profile element: decoded within the value or refused.
#include "profile_value.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size); // exactly the value, nothing after it
    ProfileElement e;
    if (DecodeProfileElement(copy.data(), copy.size(), e))
        (void)(e.annotation.size() + e.member.size());
    return 0;
}
