// Client stubs of time_control 2.0: its seventeen operations (the collectors use 11,
// 14, 15 and 16).
#include "control_stubs.h"

#include <cstring>
#include <memory>

namespace {

// Each call encodes its arguments into a byte vector, sends it through invoke under its operation
// number, and decodes the reply with a reader. Operations that return only a status block go
// through command, and the two server listings share servers; the remaining calls decode their own
// replies. A reply must be consumed to its last byte, otherwise the call ends with rpc_s_bad_pkt.
// Callers must test the error status first, because the status block and other outputs carry a
// result only when it is rpc_s_ok.
rpc_if_rep_t record = time_control::interface(nullptr, nullptr);

// Returns true only for rpc_s_ok. On any other status the caller just returns, which leaves that
// code in *status for its own caller and skips the decoding of rep.
bool invoke(handle_t binding, unsigned32 op, const char *name, const std::vector<std::uint8_t> &req,
            std::vector<std::uint8_t> &rep, error_status_t *status)
{
    rpc_ss_call(binding, time_control_v2_0_c_ifspec, op, req, rep, name, status);
    return *status == rpc_s_ok;
}

// An operation whose reply is the status block alone.
void command(unsigned32 op, const char *name, handle_t binding, const std::vector<std::uint8_t> &req,
             DtsStatusBlock *statusBlk, error_status_t *status)
{
    // The reply is decoded into a local block first, so a short or overlong reply leaves the
    // caller's *statusBlk as it was.
    std::vector<std::uint8_t> rep;
    if (!invoke(binding, op, name, req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    DtsStatusBlock sb;
    // The at_end test also refuses a reply that decodes well but has bytes left over, since that
    // means the two sides disagree about the layout.
    if (!time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    *statusBlk = sb;
}

// Builds the request body of the operations whose single argument is one 32-bit integer: create,
// enable and synchronize.
std::vector<std::uint8_t> word(std::int32_t v)
{
    std::vector<std::uint8_t> req;
    dce::rpc::writer w(req);
    w.i32(v);
    return req;
}

// The entries array must have room for *maximum elements. Unlike the other calls, this one decodes
// straight into the caller's array and status block, so after rpc_s_bad_pkt some entries may
// already be overwritten; *count is set only at the very end and is what marks the entries as
// valid.
void servers(unsigned32 op, const char *name, handle_t binding, const std::int32_t *maximum, DtsServerEntry *entries,
             std::int32_t *count, std::int32_t selector, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    // The limit goes before the selector; the order of the writes is the order on the wire.
    w.i32(*maximum);
    w.i32(selector);
    if (!invoke(binding, op, name, req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    std::int32_t n;
    // The count comes from the peer and bounds the writes into entries, so it is checked before
    // the loop. With *maximum 5, a reply that announces 6 is refused before any entry is stored,
    // while 0 is valid and leads directly to the status block.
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

// The public handle is the address of the file-local record, which has static storage and so stays
// valid for the whole run. invoke passes this handle with each call.
rpc_if_handle_t time_control_v2_0_c_ifspec = &record;

// The value is both input and output: its present content is encoded into the request, so it must
// be initialised before the call, and it is replaced by the decoded one on success.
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
    // The copy waits until value, status block and end of reply have all been checked, so a bad
    // reply leaves the caller's value as it was sent.
    std::memcpy(value, &v, sizeof v);
    *statusBlk = sb;
}

// The request body stays empty, as the operation takes no arguments. Counters and status block are
// decoded into locals and handed over together, or not at all.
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

// Differs from ShowGblServersCmd only in operation number and name; the limits and output rules
// are those of servers.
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

// The type is dereferenced without a test, so it must not be null.
void CreateCmd(handle_t binding, const std::int32_t *type, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_create, "CreateCmd", binding, word(*type), statusBlk, status);
}

void DeleteCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_delete, "DeleteCmd", binding, {}, statusBlk, status);
}

void EnableCmd(handle_t binding, const std::int32_t *set_clock, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_enable, "EnableCmd", binding, word(*set_clock), statusBlk, status);
}

void DisableCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_disable, "DisableCmd", binding, {}, statusBlk, status);
}

// The timestamp is encoded by put_utc rather than sent as raw memory, so its wire form is decided
// there.
void UpdateCmd(handle_t binding, const utc_t *time, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req;
    dce::rpc::writer w(req);
    time_control::put_utc(w, *time);
    command(time_control::op_update, "UpdateCmd", binding, req, statusBlk, status);
}

void ChangeCmd(handle_t binding, const DtsChange *change, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req;
    dce::rpc::writer w(req);
    time_control::put_change(w, *change);
    command(time_control::op_change, "ChangeCmd", binding, req, statusBlk, status);
}

void SynchronizeCmd(handle_t binding, const std::int32_t *set_clock, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_synchronize, "SynchronizeCmd", binding, word(*set_clock), statusBlk, status);
}

void AdvertiseCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_advertise, "AdvertiseCmd", binding, {}, statusBlk, status);
}

void UnadvertiseCmd(handle_t binding, DtsStatusBlock *statusBlk, error_status_t *status)
{
    command(time_control::op_unadvertise, "UnadvertiseCmd", binding, {}, statusBlk, status);
}

void SetDefaultCmd(handle_t binding, const DtsAttrSelector *which, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req;
    dce::rpc::writer w(req);
    time_control::put_selector(w, *which);
    command(time_control::op_set_default, "SetDefaultCmd", binding, req, statusBlk, status);
}

// The setting travels both ways: selector and value are sent in that order, and the reply brings
// back both ahead of the status block. The caller's setting changes only if the entire reply
// decodes.
void SetAttrCmd(handle_t binding, DtsAttrSetting *setting, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    dce::rpc::writer w(req);
    time_control::put_selector(w, setting->which);
    time_control::put_value(w, setting->value);
    if (!invoke(binding, time_control::op_set_attr, "SetAttrCmd", req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    DtsAttrSetting s;
    DtsStatusBlock sb;
    // The || chain fixes the decoding order and stops at the first failure, so nothing is read
    // past a part that did not decode.
    if (!time_control::get_selector(r, s.which) || !time_control::get_value(r, s.value) ||
        !time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    std::memcpy(setting, &s, sizeof s);
    *statusBlk = sb;
}

void ShowAllCharsCmd(handle_t binding, DtsCharacteristics *chars, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    if (!invoke(binding, time_control::op_show_all_chars, "ShowAllCharsCmd", req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    // The record is decoded on the heap, which keeps it off the caller's stack; unique_ptr
    // releases it on the early return too. make_unique also value-initialises it.
    auto c = std::make_unique<DtsCharacteristics>();
    DtsStatusBlock sb;
    if (!time_control::get_chars(r, *c) || !time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    // The size has to be that of *c, the record; sizeof c would be the size of the smart pointer.
    std::memcpy(chars, c.get(), sizeof *c);
    *statusBlk = sb;
}

void ShowAllStatusCmd(handle_t binding, DtsEntityStatus *entity, DtsStatusBlock *statusBlk, error_status_t *status)
{
    std::vector<std::uint8_t> req, rep;
    if (!invoke(binding, time_control::op_show_all_status, "ShowAllStatusCmd", req, rep, status))
        return;
    dce::rpc::reader r(rep.data(), rep.size());
    DtsEntityStatus e{};
    DtsStatusBlock sb;
    if (!time_control::get_entity_status(r, e) || !time_control::get_status(r, sb) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    *entity = e;
    *statusBlk = sb;
}
