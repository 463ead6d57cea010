// snmptrap.tbl lines: any bytes must be read without harm, and the routing stays 0 or 1.
#include "trap_table.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    TrapTableSettings s;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        read_trap_table_line(line.substr(0, 254).c_str(), s);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (s.routing != 0 && s.routing != 1)
        std::abort();
    return 0;
}
