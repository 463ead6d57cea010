// Client stubs of time_control 2.0: the operations the collectors use.
#include "control_stubs.h"

#include <cstring>

namespace {

rpc_if_rep_t record = time_control::interface(nullptr, nullptr);

bool invoke(handle_t binding, unsigned32 op, const char *name, const std::vector<std::uint8_t> &req,
            std::vector<std::uint8_t> &rep, error_status_t *status)
{
    rpc_ss_call(binding, time_control_v2_0_c_ifspec, op, req, rep, name, status);
    return *status == rpc_s_ok;
}

void servers(unsigned32 op, const char *name, handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries,
             std::int32_t *count, std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    w.i32(*maximum);
    w.i32(selector);
    if (!invoke(binding, op, name, req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    std::int32_t n;
    if (!r.i32(n) || n < 0 || n > *maximum) {
        *status = rpc_s_bad_pkt;
        return;
    }
    for (std::int32_t i = 0; i < n; ++i)
        if (!time_control::get_entry(r, entries[i])) {
            *status = rpc_s_bad_pkt;
            return;
        }
    if (!time_control::get_status(r, *statusBlk) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    *count = n;
}

} // namespace

rpc_if_handle_t time_control_v2_0_c_ifspec = &record;

void ShowAttrCmd(handle_t binding, const std::int32_t *attribute, DtsAttrValue *value, DtsStatusBlock *statusBlk,
                 error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    w.i32(*attribute);
    time_control::put_value(w, *value);
    if (!invoke(binding, time_control::op_show_attr, "ShowAttrCmd", req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    DtsAttrValue v;
    DtsStatusBlock sb;
    if (!time_control::get_value(r, v) || !time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    std::memcpy(value, &v, sizeof v);
    *statusBlk = sb;
}

void ShowAllCntrsCmd(handle_t binding, DtsCounters *counters, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    if (!invoke(binding, time_control::op_show_all_counters, "ShowAllCntrsCmd", req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    DtsCounters c{};
    DtsStatusBlock sb;
    if (!time_control::get_counters(r, c) || !time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    *counters = c;
    *statusBlk = sb;
}

void ShowLocServersCmd(handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries, std::int32_t *count,
                       std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status)
{
    servers(time_control::op_show_local_servers, "ShowLocServersCmd", binding, maximum, entries, count, selector,
            statusBlk, status);
}

void ShowGblServersCmd(handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries, std::int32_t *count,
                       std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status)
{
    servers(time_control::op_show_global_servers, "ShowGblServersCmd", binding, maximum, entries, count, selector,
            statusBlk, status);
}
