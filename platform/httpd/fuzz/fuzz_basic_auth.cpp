// The Authorization header, and a header's name, as a client sends them.
#include "../src/request_parsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string user, password;
    (void)httpd::decode_basic(text.c_str(), user, password);
    // a token never holds what would split a CGI variable or a header line
    if (httpd::header_name_is_token(text.c_str()) && text.c_str()[std::strcspn(text.c_str(), "=: \t\r\n")] != '\0')
        std::abort();
    return 0;
}
