// What a CGI program prints before its body.
#include "../src/request_parsers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string output(reinterpret_cast<const char *>(data), size);
    httpd::CgiHead head;
    (void)httpd::take_cgi_head(output, head);
    return 0;
}
