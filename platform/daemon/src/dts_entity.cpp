// The stand-in dtsd's management commands (time_control operations 0 to 10 and 13).
#include "dts_entity.h"
#include "control_values.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace daemon_standin::dts_entity {

namespace {

// Stands for success in the reply only; missing() uses 0 for "no objection", so its result cannot
// go into a status block unchanged.
constexpr std::uint32_t carried_out = 1; // status block: carried out

// The state that all management commands share, kept in memory only, so a restarted daemon begins
// again with these initial values. The mutex guards every other field. It is not recursive: code
// that holds it must not call missing(), set_value(), advertised() or epoch(), which lock it
// themselves.
struct Entity {
    Entity()
    {
        // The entity exists from the start without op_create, so it needs its identifier here for
        // op_show_status to report.
        unsigned32 st;
        uuid_create(&uid, &st);
    }
    std::mutex m;
    bool exists = true;
    bool on = true;
    bool advertised = false;
    std::int32_t epoch = 0;
    std::int32_t syncs = 0;
    utc_t last_sync{};
    uuid_t uid{};
    std::map<std::int32_t, DtsAttrValue> set; // attributes set over the interface
};

// Built on the first call, which C++ makes safe when several threads arrive at once, and shared by
// all later calls.
Entity &entity()
{
    static Entity e;
    return e;
}

// Writes the reply of the commands that return a status block and nothing more. A refused command
// is still a successful call: the refusal travels in the block, while the return value only tells
// whether the reply could be written.
unsigned32 answer(rpc_ss_call_s *call, std::uint32_t status)
{
    DtsStatusBlock sb{};
    sb.status = status;
    dce::rpc::writer w(*call->out);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// A command whose request carries one 32-bit word (ignored by the stand-in) or nothing.
bool read_word(rpc_ss_call_s *call)
{
    dce::rpc::reader r(call->in, call->in_len);
    std::int32_t word;
    return r.i32(word) && r.at_end();
}

bool read_nothing(rpc_ss_call_s *call) { return call->in_len == 0; }

// The server type in force: 0 server, any other value clerk.
std::int32_t server_type(const Entity &e)
{
    // The caller holds the entity's mutex, so the map is searched directly; set_value() would lock
    // the same mutex again.
    auto it = e.set.find(time_control::attr_server_type);
    if (it != e.set.end())
        return it->second.u.value;
    // The result of the read is not needed: a store that cannot be opened leaves the map empty,
    // and the answer is then 1, a clerk. A record with the text "0" gives a server.
    control_map m;
    read_controls("dtsd", m);
    auto stored = m.find({"attr", time_control::attr_server_type});
    return stored == m.end() ? 1 : static_cast<std::int32_t>(std::atoll(stored->second.c_str()));
}

} // namespace

// The answer holds only for the moment of the call, as the lock is released on return. Commands
// that go on to change the entity therefore test exists under their own lock instead.
std::uint32_t missing()
{
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    return e.exists ? 0 : dts_s_no_entity;
}

// On false, value is left untouched, which lets show_attr in dts_control.cpp go on to the store
// with the same variable.
bool set_value(std::int32_t attribute, DtsAttrValue &value)
{
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    auto it = e.set.find(attribute);
    if (it == e.set.end())
        return false;
    value = it->second;
    return true;
}

bool advertised()
{
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    return e.advertised;
}

std::int32_t epoch()
{
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    return e.epoch;
}

unsigned32 op_create(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    std::int32_t type;
    if (!r.i32(type) || !r.at_end())
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    // An existing entity is left entirely as it is, its type included. As the daemon starts with
    // one, op_create succeeds only after op_disable and op_delete.
    if (e.exists)
        return answer(call, dts_s_entity_exists);
    // made anew: off, never synchronized, of the type asked for, nothing set but that
    e.exists = true;
    e.on = false;
    e.advertised = false;
    e.epoch = 0;
    e.syncs = 0;
    e.last_sync = utc_t{};
    unsigned32 st;
    uuid_create(&e.uid, &st);
    e.set.clear();
    // The type is kept as a set attribute, so it takes precedence over the store's record for
    // server_type() and show_attr alike, until op_set_default removes it.
    DtsAttrValue v{};
    v.type = dts_vt_int;
    v.u.value = type;
    e.set[time_control::attr_server_type] = v;
    return answer(call, carried_out);
}

unsigned32 op_delete(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (!read_nothing(call))
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    if (e.on)
        return answer(call, dts_s_wrong_state); // disabled first
    // Only the flag changes. The other fields keep their old values, which op_show_status still
    // reports beside dts_s_no_entity, until op_create resets them.
    e.exists = false;
    return answer(call, carried_out);
}

namespace {

// EnableCmd and DisableCmd: the entity turned on or off.
unsigned32 switch_entity(rpc_ss_call_s *call, bool on)
{
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    // Asking for the state the entity is already in is refused, not ignored: op_enable right after
    // the daemon's start gets dts_s_wrong_state, while after op_create, which leaves the entity
    // off, it succeeds.
    if (e.on == on)
        return answer(call, dts_s_wrong_state);
    e.on = on;
    return answer(call, carried_out);
}

} // namespace

unsigned32 op_enable(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return read_word(call) ? switch_entity(call, true) : rpc_s_bad_pkt;
}

unsigned32 op_disable(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return read_nothing(call) ? switch_entity(call, false) : rpc_s_bad_pkt;
}

// The time is decoded only to tell a malformed request from a sound one. No request changes the
// clock, so the answer is dts_s_no_entity or dts_s_clock_not_set. Calling missing() is fine here
// because this function holds no lock.
unsigned32 op_update(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    utc_t time;
    if (!time_control::get_utc(r, time) || !r.at_end())
        return rpc_s_bad_pkt;
    std::uint32_t absent = missing();
    return answer(call, absent != 0 ? absent : dts_s_clock_not_set);
}

unsigned32 op_change(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    DtsChange c;
    if (!time_control::get_change(r, c) || !r.at_end())
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    // A request that also carries a time is refused as a whole, before the epoch is stored, so it
    // never takes effect by half.
    if (c.time_given != 0)
        return answer(call, dts_s_clock_not_set);
    e.epoch = c.epoch;
    return answer(call, carried_out);
}

unsigned32 op_synchronize(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (!read_word(call))
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    if (!e.on)
        return answer(call, dts_s_wrong_state);
    // Nothing is exchanged with other servers: the time is read from the clock and the count goes
    // up by one. Both change under one lock, so op_show_status sees them move together.
    utc_gettime(&e.last_sync);
    ++e.syncs;
    return answer(call, carried_out);
}

namespace {

// AdvertiseCmd and UnadvertiseCmd: only a server is known to the cell.
unsigned32 advertise(rpc_ss_call_s *call, bool on)
{
    if (!read_nothing(call))
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    // The type is tested in both directions, so withdrawing needs a server too. Repeating a
    // command is refused like any wrong state. Whether the entity is on plays no part.
    if (server_type(e) != 0 || e.advertised == on)
        return answer(call, dts_s_wrong_state);
    e.advertised = on;
    return answer(call, carried_out);
}

} // namespace

unsigned32 op_advertise(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return advertise(call, true); }

unsigned32 op_unadvertise(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return advertise(call, false); }

unsigned32 op_set_default(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    DtsAttrSelector which;
    if (!time_control::get_selector(r, which) || !r.at_end())
        return rpc_s_bad_pkt;
    Entity &e = entity();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.exists)
        return answer(call, dts_s_no_entity);
    // Erasing an attribute that was never set does nothing and still counts as carried out.
    // Afterwards readers find the store's record or the built-in default again.
    e.set.erase(which.attribute);
    return answer(call, carried_out);
}

unsigned32 op_set_attr(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    dce::rpc::reader r(call->in, call->in_len);
    DtsAttrSetting s;
    if (!time_control::get_selector(r, s.which) || !time_control::get_value(r, s.value) || !r.at_end())
        return rpc_s_bad_pkt;
    // The inner block ends the lock before the reply is written. The tests run in order and the
    // first that fails gives the status: code 72 gets dts_s_attr_not_shown without its type being
    // looked at. Only a setting that passes them all is stored, replacing an earlier one.
    std::uint32_t status = carried_out;
    {
        Entity &e = entity();
        std::lock_guard<std::mutex> lock(e.m);
        std::int32_t a = s.which.attribute;
        if (!e.exists)
            status = dts_s_no_entity;
        else if (a == time_control::attr_current_time)
            status = dts_s_clock_not_set;
        else if (a < 1 || a > 71)
            status = dts_s_attr_not_shown;
        else if (s.value.type != GetAttrType(a))
            status = dts_s_wrong_value_type;
        else
            e.set[a] = s.value;
    }
    DtsStatusBlock sb{};
    sb.status = status;
    dce::rpc::writer w(*call->out);
    // The selector and value go back as received even when the setting was refused, so the reply
    // keeps one layout and the status block alone tells the outcome.
    time_control::put_selector(w, s.which);
    time_control::put_value(w, s.value);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

unsigned32 op_show_status(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (!read_nothing(call))
        return rpc_s_bad_pkt;
    DtsEntityStatus s{};
    DtsStatusBlock sb{};
    {
        // All fields are copied under one lock, so the reply shows a single moment and not a mix
        // of two commands' effects. They are filled in even when the entity does not exist; the
        // status says so.
        Entity &e = entity();
        std::lock_guard<std::mutex> lock(e.m);
        sb.status = e.exists ? carried_out : dts_s_no_entity;
        s.state = e.on ? dts_state_on : dts_state_off;
        s.uid = e.uid;
        s.last_sync = e.last_sync;
        s.syncs = e.syncs;
    }
    dce::rpc::writer w(*call->out);
    time_control::put_entity_status(w, s);
    time_control::put_status(w, sb);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

} // namespace daemon_standin::dts_entity
