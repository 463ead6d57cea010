// The management interface every server answers, and the management calls.
#include "fault.h"
#include "internal.h"

#include <cstdlib>

using namespace dce::rpc;

namespace {

// A server that registered no principal answers this (the security facility's status
// for "no identity"), which callers tell apart from failures.
constexpr unsigned32 sec_s_no_server_identity = 0x17122004;
// Limit handed to the reader for the principal name in a server's reply, so the remote side does
// not decide how long a name is accepted.
constexpr std::size_t princ_name_max = 1024;

unsigned32 op_is_listening(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    // The operation takes no arguments, so a request with a body is malformed.
    if (call->in_len != 0)
        return rpc_s_bad_pkt;
    writer w(*call->out);
    w.u32(server_is_listening() ? 1 : 0);
    return rpc_s_ok;
}

unsigned32 op_inq_stats(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len != 0)
        return rpc_s_bad_pkt;
    stats &s = process_stats();
    writer w(*call->out);
    // The count goes first, then the counters in the order rpc_mgmt_inq_stats reads them back;
    // changing one side alone breaks the exchange.
    w.u32(rpc_c_stats_array_max_size);
    w.u32(s.calls_in);
    w.u32(s.calls_out);
    w.u32(s.pkts_in);
    w.u32(s.pkts_out);
    return rpc_s_ok;
}

unsigned32 op_inq_princ_name(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    std::uint32_t authn;
    // The service number is decoded only to check the request's form; the name returned does not
    // depend on it.
    if (!r.u32(authn) || !r.at_end())
        return rpc_s_bad_pkt;
    std::string name = server_princ_name();
    if (name.empty())
        return sec_s_no_server_identity;
    writer w(*call->out);
    w.string(name);
    return rpc_s_ok;
}

// The order follows mgmt_op (0 listening, 1 statistics, 2 principal name) and the length matches
// mgmt_op_count, so a new operation changes both.
const rpc_ss_server_op_t mgmt_ops[] = {op_is_listening, op_inq_stats, op_inq_princ_name};

// Sends one management request and stores its status whatever the result, so a caller can return
// at once on false. After true the caller still has to decode the reply, and replaces the status
// if that fails.
bool remote(rpc_binding_handle_t b, unsigned32 op, const std::vector<std::uint8_t> &in, std::vector<std::uint8_t> &out,
            unsigned32 *status)
{
    unsigned32 st;
    rpc_ss_call(b, mgmt_ifspec(), op, in, out, nullptr, &st);
    set_status(status, st);
    return st == rpc_s_ok;
}

} // namespace

namespace dce::rpc {

rpc_if_handle_t mgmt_ifspec()
{
    // Built on the first call and kept until exit, so the handle handed out stays valid and is the
    // same one each time.
    static rpc_if_rep_t i =
        interface_record("2b4a7f4e-9b1c-4d57-8f35-1c0de5a7e101", 1, mgmt_op_count, "mgmt", mgmt_ops);
    return &i;
}

} // namespace dce::rpc

extern "C" {

boolean32 rpc_mgmt_is_server_listening(rpc_binding_handle_t b, unsigned32 *status)
{
    unsigned32 st;
    // The fault table is asked before the binding is looked at, so a matching row can fail the
    // local form of the call too.
    if (dce::fault::check("rpc_mgmt_is_server_listening", &st)) {
        set_status(status, st);
        return false;
    }
    // A null binding asks about this process and sends nothing.
    if (!b) {
        set_status(status, rpc_s_ok);
        return server_is_listening();
    }
    std::vector<std::uint8_t> out;
    // False means either a failed call or a server that is not listening; only the status tells
    // them apart.
    if (!remote(b, mgmt_is_listening, {}, out, status))
        return false;
    reader r(out.data(), out.size());
    std::uint32_t v;
    // Bytes left over after the value make the reply as bad as one too short.
    if (!r.u32(v) || !r.at_end()) {
        set_status(status, rpc_s_bad_pkt);
        return false;
    }
    return v != 0;
}

void rpc_mgmt_inq_stats(rpc_binding_handle_t b, rpc_stats_vector_p_t *statistics, unsigned32 *status)
{
    *statistics = nullptr;
    unsigned32 st;
    if (dce::fault::check("rpc_mgmt_inq_stats", &st)) {
        set_status(status, st);
        return;
    }
    std::uint32_t v[rpc_c_stats_array_max_size];
    if (!b) {
        stats &s = process_stats();
        v[0] = s.calls_in;
        v[1] = s.calls_out;
        v[2] = s.pkts_in;
        v[3] = s.pkts_out;
    } else {
        std::vector<std::uint8_t> out;
        if (!remote(b, mgmt_inq_stats, {}, out, status))
            return;
        reader r(out.data(), out.size());
        std::uint32_t n;
        // The count must equal the local array size exactly, since v has room for no more and the
        // copy below reads every element.
        if (!r.u32(n) || n != rpc_c_stats_array_max_size || !r.u32(v[0]) || !r.u32(v[1]) || !r.u32(v[2]) ||
            !r.u32(v[3]) || !r.at_end()) {
            set_status(status, rpc_s_bad_pkt);
            return;
        }
    }
    // The struct already has room for one counter, so only the rest are added: four counters need
    // space for three more. It comes from malloc because rpc_mgmt_stats_vector_free releases it
    // with free.
    auto *vec = static_cast<rpc_stats_vector_t *>(
        std::malloc(sizeof(rpc_stats_vector_t) + (rpc_c_stats_array_max_size - 1) * sizeof(unsigned32)));
    if (!vec) {
        set_status(status, rpc_s_no_memory);
        return;
    }
    vec->count = rpc_c_stats_array_max_size;
    for (int i = 0; i < rpc_c_stats_array_max_size; ++i)
        vec->stats[i] = v[i];
    *statistics = vec;
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_stats_vector_free(rpc_stats_vector_p_t *statistics, unsigned32 *status)
{
    if (statistics) {
        // Freeing null does nothing, and the pointer is cleared afterwards, so a second call with
        // the same variable does no harm.
        std::free(*statistics);
        *statistics = nullptr;
    }
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_inq_server_princ_name(rpc_binding_handle_t b, unsigned32 authn_svc, unsigned_char_p_t *name,
                                    unsigned32 *status)
{
    *name = nullptr;
    unsigned32 st;
    if (dce::fault::check("rpc_mgmt_inq_server_princ_name", &st)) {
        set_status(status, st);
        return;
    }
    std::string princ;
    if (!b) {
        princ = server_princ_name();
        // An empty name means no principal is registered; the local path gives the same status as
        // op_inq_princ_name does remotely.
        if (princ.empty()) {
            set_status(status, sec_s_no_server_identity);
            return;
        }
    } else {
        std::vector<std::uint8_t> in, out;
        writer w(in);
        w.u32(authn_svc);
        if (!remote(b, mgmt_inq_princ_name, in, out, status))
            return;
        reader r(out.data(), out.size());
        if (!r.string(princ, princ_name_max) || !r.at_end()) {
            set_status(status, rpc_s_bad_pkt);
            return;
        }
    }
    *name = dup_string(princ);
    // dup_string gives null only when memory runs out, so the pointer itself decides the status.
    // The caller releases the name with rpc_string_free.
    set_status(status, *name ? rpc_s_ok : rpc_s_no_memory);
}

void rpc_mgmt_set_com_timeout(rpc_binding_handle_t b, unsigned32 timeout, unsigned32 *status)
{
    // Null and a handle without the live mark are both refused before the binding is written to.
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    // The value is a level, not a duration; com_timeout_ms turns levels into milliseconds. Being
    // unsigned, it needs only the upper check.
    if (timeout > rpc_c_binding_infinite_timeout) {
        set_status(status, rpc_s_invalid_timeout);
        return;
    }
    b->com_timeout = timeout;
    set_status(status, rpc_s_ok);
}

void rpc_if_inq_id(rpc_if_handle_t ifs, rpc_if_id_t *if_id, unsigned32 *status)
{
    if (!ifs) {
        set_status(status, rpc_s_unknown_if);
        return;
    }
    if_id->uuid = ifs->id;
    // Splits the packed version word: 0x00020001 gives major 1 and minor 2.
    if_id->vers_major = if_major(*ifs);
    if_id->vers_minor = if_minor(*ifs);
    set_status(status, rpc_s_ok);
}

void rpc_if_id_vector_free(rpc_if_id_vector_p_t *vec, unsigned32 *status)
{
    if (vec && *vec) {
        // The entries are separate allocations reached through the vector, so they have to go
        // before it does.
        for (unsigned32 i = 0; i < (*vec)->count; ++i)
            std::free((*vec)->if_id[i]);
        std::free(*vec);
        *vec = nullptr;
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
