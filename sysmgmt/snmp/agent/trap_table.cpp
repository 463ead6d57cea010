// Reading snmptrap.tbl, the agent's settings file.
#include "trap_table.h"

#include <climits>
#include <cstring>

namespace {

// Leading blanks, an optional sign and digits; 0 without digits. Values beyond a
// 32-bit number stop at its limit.
int32_t number_after(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX)
            v = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        return static_cast<int32_t>(-v < INT32_MIN ? INT32_MIN : -v);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

bool starts(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

void read_trap_table_line(const char *line, TrapTableSettings &s)
{
    char buf[256];
    std::size_t n = 0;
    // lower-cased, cut at the first control byte or byte above 127 (the line end)
    for (; line[n] != '\0' && n < sizeof buf - 1; ++n) {
        unsigned char c = static_cast<unsigned char>(line[n]);
        if (c < 32 || c > 127)
            break;
        buf[n] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    buf[n] = '\0';
    const char *p = buf;
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 32)
        ++p;
    if (*p == '\0' || *p == '#')
        return;
    if (starts(p, "routing="))
        s.routing = std::strcmp(p, "routing=binlog") == 0 ? 1 : 0;
    if (starts(p, "heartbeat="))
        s.heartbeat = number_after(p + 10);
    if (starts(p, "binlog="))
        s.binlog = number_after(p + 7);
    if (starts(p, "trace="))
        s.trace = number_after(p + 6);
}

void read_trap_table(std::FILE *file, TrapTableSettings &settings)
{
    char line[255];
    while (std::fgets(line, sizeof line, file) != nullptr)
        read_trap_table_line(line, settings);
}
