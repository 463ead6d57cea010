// The control records of the cell store, read afresh for every call, so that a changed
// store and the counters that namespace writes move are seen at once.
#include "control_values.h"

#include <cell/namespace.h>

#include <cstdlib>
#include <memory>
#include <ctime>

namespace daemon_standin {

namespace {

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// taken as the program starts: the server was created then
const timespec started = now();

} // namespace

std::unique_ptr<cell::Store> control_store()
{
    // the store keeps the process's connections: this lends one, not a new one
    std::string err;
    return cell::Store::open_default(false, err);
}

bool read_controls(const std::string &daemon, control_map &out)
{
    out.clear();
    auto s = control_store();
    if (!s)
        return false;
    std::string err;
    for (auto &v : cell::control_values(*s, daemon, err))
        out[{v.scope, v.code}] = v.value;
    return err.empty();
}

unsigned long long control_counter(const control_map &m, const std::string &scope, long long code)
{
    auto it = m.find({scope, code});
    return it == m.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

utc_t stamp_utc(long long stamp)
{
    timespec t = cell::ns_stamp_time(stamp);
    timespec inacc{0, 0};
    utc_t u{};
    utc_mkbintime(&u, &t, &inacc, 0);
    return u;
}

utc_t daemon_started()
{
    timespec inacc{0, 0};
    utc_t u{};
    utc_mkbintime(&u, &started, &inacc, 0);
    return u;
}

utc_t control_time(const control_map &m, const std::string &scope, long long code)
{
    auto it = m.find({scope, code});
    long long stamp;
    if (it == m.end() || !cell::ns_parse_time(it->second, stamp))
        return daemon_started();
    return stamp_utc(stamp);
}

} // namespace daemon_standin
