// The Authorization header as a client sends it.
#include "../src/request_parsers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string user, password;
    (void)httpd::decode_basic(text.c_str(), user, password);
    return 0;
}
