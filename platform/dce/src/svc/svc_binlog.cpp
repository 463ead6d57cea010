// The bin-log target of serviceability: a message appended as an event record.
#include "svc_binlog.h"

#include "../ems/event_record.h"

#include <common/write_all.h>
#include <dce/dce_cf.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace dce_svc_binlog {
namespace {

using dce_ems::Item;

// "/.../<cell>/hosts/<host>" from the host's configuration, else the host name.
void origin(std::string &netname, std::string &host)
{
    // Both lookups must succeed, since the full name needs both parts; with only one the host name
    // serves for both outputs. The statuses start at 1, so they count as failures until a call
    // sets them.
    char *cell = nullptr, *h = nullptr;
    unsigned32 st1 = 1, st2 = 1;
    dce_cf_get_cell_name(&cell, &st1);
    dce_cf_get_host_name(&h, &st2);
    if (st1 == 0 && st2 == 0 && cell && h) {
        netname = std::string(cell) + "/" + h;
        // The prefix stays in the network name but not in the host: "hosts/alpha" gives
        // "/.../<cell>/hosts/alpha" and "alpha".
        host = std::strncmp(h, "hosts/", 6) == 0 ? h + 6 : h;
    } else {
        char name[256] = "localhost";
        // A name that is too long may be cut without a terminator, so the last byte is kept back
        // and set to 0 below.
        gethostname(name, sizeof name - 1);
        name[sizeof name - 1] = 0;
        netname = host = name;
    }
    std::free(cell);
    std::free(h);
}

// One item per conversion of argtypes, taken from args; an unknown conversion ends
// the list (its argument's type is not known).
void take_args(const char *argtypes, va_list args, std::vector<Item> &items)
{
    for (const char *p = argtypes ? argtypes : ""; *p;) {
        if (*p++ != '%')
            continue;
        // Steps over flags, width and precision, which do not change the argument's type. A "*" is
        // not in the set: it would take an argument of its own, so it reaches the default case and
        // ends the list.
        p += std::strspn(p, "-+ #0123456789$.");
        bool is_long = false;
        while (*p == 'l') {
            is_long = true;
            ++p;
        }
        // A format that ends in a lone "%" gives 0 here, which also ends the list, without reading
        // past the terminator.
        char c = *p ? *p++ : 0;
        switch (c) {
        case '%':
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            items.push_back(dce_ems::text_item(s ? s : "(null)"));
            break;
        }
        case 'd':
        case 'i':
            // The argument must be read at the width the caller passed, or the ones after it would
            // be misread; only then is it narrowed to 32 bits. For "%-5ld" the "-5" is skipped,
            // the "l" is noted and a long is taken.
            items.push_back(dce_ems::int_item(ems_c_attr_int32,
                                              static_cast<int32_t>(is_long ? va_arg(args, long) : va_arg(args, int))));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            items.push_back(dce_ems::int_item(
                ems_c_attr_uint32,
                static_cast<uint32_t>(is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned int))));
            break;
        case 'c':
            // A char passed through "..." is promoted to int, so it must be read as one; likewise
            // a float arrives as a double below.
            items.push_back(dce_ems::int_item(ems_c_attr_uint16, static_cast<uint16_t>(va_arg(args, int))));
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            items.push_back(dce_ems::float_item(va_arg(args, double)));
            break;
        case 'p':
            items.push_back(dce_ems::int_item(ems_c_attr_uint64,
                                              static_cast<int64_t>(reinterpret_cast<uintptr_t>(va_arg(args, void *)))));
            break;
        default:
            return;
        }
    }
}

} // namespace

bool append(const std::string &path, const Message &m, va_list args)
{
    dce_ems::Record rec;
    std::string host;
    origin(rec.origin, host);
    rec.program = m.progname ? m.progname : "";
    rec.pid = static_cast<uint32_t>(getpid());
    rec.severity = static_cast<uint16_t>(m.severity);
    utc_t now;
    utc_gettime(&now);
    const char *base = m.file ? std::strrchr(m.file, '/') : nullptr;
    auto u32 = [](uint64_t v) { return dce_ems::int_item(ems_c_attr_uint32, static_cast<int64_t>(v)); };
    // Sixteen items always come first, in this order, with empty text or 0 where there is no
    // value, so the message's own arguments start at index 16.
    rec.items = {u32(m.attributes),
                 dce_ems::utc_item(now),
                 dce_ems::text_item(m.argtypes ? m.argtypes : ""),
                 u32(m.subcomp),
                 u32(static_cast<uint32_t>(getpid())),
                 u32(m.msgid),
                 dce_ems::text_item(m.format ? m.format : ""),
                 dce_ems::text_item(base ? base + 1 : (m.file ? m.file : "")),
                 dce_ems::text_item(rec.program),
                 u32(static_cast<uint32_t>(m.line)),
                 u32(static_cast<uint32_t>(syscall(SYS_gettid))),
                 dce_ems::text_item(m.component ? m.component : ""),
                 dce_ems::text_item(m.subcomp_name ? m.subcomp_name : ""),
                 dce_ems::text_item(host),
                 dce_ems::int_item(ems_c_attr_uint16, m.severity),
                 u32(0)};
    take_args(m.argtypes, args, rec.items);
    // Items are dropped from the end, so the last arguments go first and the leading items are
    // kept as long as possible.
    while (rec.items.size() > dce_ems::kMaxItems)
        rec.items.pop_back();
    std::string bytes = dce_ems::encode(rec);
    // An oversized record is refused before the file is opened. vprint takes false as a sign to
    // print the message to stderr instead.
    if (bytes.size() > dce_ems::kMaxBody + 8)
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    // one write: records of several processes never mix
    bool ok = dcehost::write_all(fd, bytes) == 0;
    // close comes first in the test so that the descriptor is released even after a failed write;
    // an error from either one is reported as failure.
    return close(fd) == 0 && ok;
}

} // namespace dce_svc_binlog
