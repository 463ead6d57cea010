// time_control 2.0, served by dtsd: attributes, characteristics, counters and the known
// servers, from the cell store's control records (cell/control.h) and what the
// management commands set (dts_entity.h); the current time is the clock's.
#include "control_values.h"
#include "dts_entity.h"
#include "services.h"

#include <dce/time_control.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using daemon_standin::control_map;

// Success is 1 in a status block, whereas dts_entity::missing() returns 0 when nothing is wrong,
// so the two must not be compared with each other.
constexpr std::uint32_t done = 1; // status block: carried out

// Set timeouts a daemon has before it is told otherwise (seconds).
constexpr long long default_local_timeout = 5, default_global_timeout = 15;

// Splits the seconds into days, hours, minutes and seconds and has the DCE library parse the text:
// 15 becomes "0-00:00:15.000I0.000" and 90061 becomes "1-01:01:01.000I0.000". The inaccuracy is
// given as zero.
utc_t relative_seconds(long long seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld.000I0.000", seconds / 86400, seconds / 3600 % 24,
                  seconds / 60 % 60, seconds % 60);
    utc_t u{};
    utc_mkascreltime(&u, text);
    return u;
}

// Finds one attribute in order of precedence: a value set over the interface, then the store's
// record in m, then a built-in default. The caller puts the expected type in v.type beforehand. On
// any status but done, v stays as it was passed in.
std::uint32_t show_attr(std::int32_t code, DtsAttrValue &v, const control_map &m)
{
    // The type is checked first because it tells which member of the union the cases below may
    // fill.
    if (v.type != GetAttrType(code))
        return dts_s_wrong_value_type;
    if (std::uint32_t absent = daemon_standin::dts_entity::missing())
        return absent;
    if (daemon_standin::dts_entity::set_value(code, v))
        return done;
    // The fallback serves only when the record is absent. A record whose text does not start with
    // a number reads as 0, since atoll gives 0 for it.
    auto stored = [&](long long fallback) {
        auto it = m.find({"attr", code});
        return it == m.end() ? fallback : std::atoll(it->second.c_str());
    };
    switch (code) {
    case time_control::attr_current_time:
        utc_gettime(&v.u.time);
        return done;
    case time_control::attr_local_set_timeout:
        v.u.time = relative_seconds(stored(default_local_timeout));
        return done;
    case time_control::attr_global_set_timeout:
        v.u.time = relative_seconds(stored(default_global_timeout));
        return done;
    // The fallback 1 means a clerk, and has to agree with server_type() in dts_entity.cpp, which
    // decides whether the entity may be advertised.
    case time_control::attr_server_type:
        v.u.value = static_cast<std::int32_t>(stored(1));
        return done;
    case time_control::attr_courier_role:
        v.u.value = static_cast<std::int32_t>(stored(1));
        return done;
    default:
        return dts_s_attr_not_shown;
    }
}

// The request holds the attribute code and a value whose type says what the client expects. That
// value is sent back with the status even on failure, so the reply has the same shape either way.
// With the store unreadable, show_attr is not called, and values set over the interface are not
// shown either.
unsigned32 op_show_attr(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    std::int32_t code;
    DtsAttrValue v;
    if (!r.i32(code) || !time_control::get_value(r, v) || !r.at_end())
        return rpc_s_bad_pkt;
    control_map m;
    DtsStatusBlock sb{};
    sb.status = daemon_standin::read_controls("dtsd", m) ? show_attr(code, v, m) : dts_s_no_database;
    dce::rpc::writer w(*call->out);
    time_control::put_value(w, v);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// Operation 12: the attributes the record carries, each as ShowAttrCmd shows it (zero
// when it is not shown).
unsigned32 op_show_chars(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len != 0)
        return rpc_s_bad_pkt;
    DtsCharacteristics c{};
    control_map m;
    DtsStatusBlock sb{};
    sb.status = done;
    if (!daemon_standin::read_controls("dtsd", m))
        sb.status = dts_s_no_database;
    else if (std::uint32_t absent = daemon_standin::dts_entity::missing())
        sb.status = absent;
    // Starts from a zeroed value with the right type, so show_attr's type check passes. Code 0
    // marks a slot with no attribute behind it, and the slot then stays zero.
    auto value_of = [&](std::int32_t code, DtsAttrValue &v) {
        v = DtsAttrValue{};
        v.type = GetAttrType(code);
        return code != 0 && show_attr(code, v, m) == done;
    };
    // Both loops test the status as well as the index, so with no store or no entity the record
    // goes out with these slots zero.
    for (int i = 0; sb.status == done && i < dts_char_times; ++i) {
        DtsAttrValue v;
        if (value_of(time_control::char_time_attrs[i], v))
            c.times[i] = v.u.time;
    }
    for (int i = 0; sb.status == done && i < dts_char_values; ++i) {
        DtsAttrValue v;
        if (value_of(time_control::char_value_attrs[i], v))
            c.values[i] = v.u.value;
    }
    // Written after the loop because the last value slot is not an attribute but the advertised
    // flag, which must replace whatever the loop left there. The flag and the epoch are filled in
    // whatever the status is.
    c.values[dts_char_values - 1] = daemon_standin::dts_entity::advertised() ? 1 : 0;
    c.epoch = daemon_standin::dts_entity::epoch();
    dce::rpc::writer w(*call->out);
    time_control::put_chars(w, c);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// Counter i is the store's record with scope "counter" and code i, and a missing record counts as
// 0. The counters are given as running since the daemon's start. If the store cannot be read, the
// whole record stays zero, the start time included.
unsigned32 op_show_counters(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len != 0)
        return rpc_s_bad_pkt;
    DtsCounters c{};
    control_map m;
    DtsStatusBlock sb{};
    sb.status = done;
    if (daemon_standin::read_controls("dtsd", m)) {
        c.since = daemon_standin::daemon_started();
        for (int i = 0; i < dts_counter_count; ++i)
            c.counter[i] = static_cast<std::int64_t>(daemon_standin::control_counter(m, "counter", i));
    } else {
        sb.status = dts_s_no_database;
    }
    dce::rpc::writer w(*call->out);
    time_control::put_counters(w, c);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// Operations 15 and 16: at most `maximum` entries of the local or the global list.
unsigned32 show_servers(rpc_ss_call_s *call, bool global)
{
    // The selector is not used further on, but it has to be read for at_end() to hold on a
    // well-formed request.
    dce::rpc::reader r(call->in, call->in_len);
    std::int32_t maximum, selector;
    if (!r.i32(maximum) || !r.i32(selector) || !r.at_end())
        return rpc_s_bad_pkt;
    DtsStatusBlock sb{};
    sb.status = done;
    std::vector<DtsServerEntry> entries;
    std::string err;
    auto s = daemon_standin::control_store();
    if (!s) {
        sb.status = dts_s_no_database;
    } else {
        // A negative maximum becomes 0 and yields an empty list; one above list_max is cut to
        // list_max, which bounds the reply whatever the client asks for.
        std::int32_t limit = std::clamp(maximum, 0, time_control::list_max);
        for (const auto &d : cell::dts_servers(*s, err)) {
            if (d.global != global || static_cast<std::int32_t>(entries.size()) == limit)
                continue;
            DtsServerEntry e{};
            // A stamp of 0 means no time was recorded; the field then stays a zeroed utc_t instead
            // of turning into a converted date.
            if (d.last_polled)
                e.last_polled = daemon_standin::stamp_utc(d.last_polled);
            if (d.last_observed)
                e.last_observed = daemon_standin::stamp_utc(d.last_observed);
            // snprintf cuts a name that is too long for the fixed field and still ends it with a
            // null byte.
            std::snprintf(e.name.text, sizeof e.name.text, "%s", d.name.c_str());
            e.used_in_last_sync = d.used ? 1 : 0;
            e.transport = static_cast<std::int32_t>(d.transport);
            entries.push_back(e);
        }
        if (!err.empty())
            sb.status = dts_s_no_database;
    }
    dce::rpc::writer w(*call->out);
    // The count goes ahead of the entries so that the client knows how many to read before the
    // status block. It is 0 when the store could not be opened.
    w.i32(static_cast<std::int32_t>(entries.size()));
    for (const auto &e : entries)
        time_control::put_entry(w, e);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

unsigned32 op_local_servers(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return show_servers(call, false); }

unsigned32 op_global_servers(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return show_servers(call, true); }

namespace entity = daemon_standin::dts_entity;
// The position in the table is the operation number, so the order is part of the protocol:
// op_create is 0, op_show_attr 11, op_show_status 13 and op_global_servers 16. Moving an entry
// would send clients' calls to the wrong operation.
const rpc_ss_server_op_t ops[time_control::op_count] = {
    entity::op_create,   entity::op_delete,      entity::op_enable,    entity::op_disable,     entity::op_update,
    entity::op_change,   entity::op_synchronize, entity::op_advertise, entity::op_unadvertise, entity::op_set_default,
    entity::op_set_attr, op_show_attr,           op_show_chars,        entity::op_show_status, op_show_counters,
    op_local_servers,    op_global_servers};
rpc_if_rep_t dts_if = time_control::interface(ops, nullptr);

// The name must be the one the program runs under, as main.cpp picks the services to register by
// comparing it. The registrar takes the address of dts_if, which therefore has to last as long as
// the process.
daemon_standin::service_registrar dtsd{"dtsd", &dts_if, nullptr};

} // namespace
