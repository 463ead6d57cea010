// Pattern and name from the input (split at the first newline): compiling must either
// fail with an error number or give a form that matches any name without running past
// either buffer.
#include "regexp.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    auto nl = in.find('\n');
    std::string pattern = in.substr(0, nl);
    std::string name = nl == std::string::npos ? "/.../cell/dir/entry" : in.substr(nl + 1);
    pattern = pattern.c_str(); // the pattern ends at its first NUL, as a C text does
    name = name.c_str();
    char buffer[4096];
    int error = 0;
    if (cdsre::compile(pattern.c_str(), buffer, buffer + sizeof buffer, '\0', &error)) {
        cdsre::step(name.c_str(), buffer);
        cdsre::advance(name.c_str(), buffer);
    }
    return 0;
}
