// What the refreshing collectors share: failure reports and server and endpoint statistics.
#include "collector_support.h"

#include "server_status.h"

#include <cellmib/agent_services.h>
#include <dce/dce_error.h>

// Reports failed remote calls and reads a DCE server's four call and packet counters.
// endpoint_stats turns an interface and an object into a binding, hands it to server_stats and
// frees it afterwards. server_stats bounds the inquiry, copies the counters out and frees the
// runtime's vector. A failure is reported under a label of its own stage, and ok is set only once
// all four counters have been read. The texts below are indexed by server state, so state 2 gives
// "Available".
const char *const state_array[4] = {"Unknown", "Not running", "Available", "Not configured"};

namespace {
// 2 seconds: the shortest bound of the runtime, below snmpd's AgentX time-out
constexpr unsigned32 kCallTimeout = rpc_c_binding_min_timeout;
enum : unsigned32 { ssa_s_property_failed = 0x17350038 };
} // namespace

void report_api(const char *label, unsigned32 status) { cellmib_report_api_failure(label, static_cast<int>(status)); }

void report_property(const char *label, unsigned32 status, bool as_exception)
{
    char text[256] = "";
    if (as_exception) {
        std::snprintf(text, sizeof text, "exception");
    } else {
        int st = 0;
        dce_error_inq_text(status, reinterpret_cast<unsigned char *>(text), &st);
    }
    dce_svc_printf(DCE_SVC(ssa_svc_handle, "%s%s"), 0, svc_c_sev_error, ssa_s_property_failed, label, text);
}

ServerStats server_stats(rpc_binding_handle_t b, const char *label, unsigned32 *status)
{
    ServerStats s;
    unsigned32 st;
    // Set before the inquiry, so that a server that hangs holds up the refresh only for the short
    // bound.
    rpc_mgmt_set_com_timeout(b, kCallTimeout, &st);
    rpc_stats_vector_p_t v = nullptr;
    rpc_mgmt_inq_stats(b, &v, &st);
    if (status != nullptr)
        *status = st;
    // The four indexes are read only when the count covers them; otherwise ok stays false and
    // store_stats leaves the record's earlier counters alone.
    if (st == rpc_s_ok && v != nullptr && v->count >= 4) {
        s.ok = true;
        s.in_calls = v->stats[0];
        s.out_calls = v->stats[1];
        s.in_pkts = v->stats[2];
        s.out_pkts = v->stats[3];
    } else {
        report_api(label, st);
        agent_trace("rpc_mgmt_inq_stats failed!\n");
    }
    // The vector belongs to this function once the runtime has returned it. Reusing st is harmless
    // here, as the caller's status was stored above.
    if (v != nullptr)
        rpc_mgmt_stats_vector_free(&v, &st);
    return s;
}

unsigned32 endpoint_stats(const char *if_text, const char *object, const char *stats_label, const char *binding_label,
                          ServerStats &out)
{
    rpc_binding_handle_t b = nullptr;
    unsigned32 st = 0;
    get_rpc_binding_handle(if_text, object, &b, &st);
    if (b == nullptr) {
        report_api(binding_label, st);
        agent_trace("get_rpc_binding_handle failed!\n");
        return st;
    }
    out = server_stats(b, stats_label, &st);
    // A separate status keeps the free from overwriting st, which tells the caller how the inquiry
    // ended.
    unsigned32 ignored;
    rpc_binding_free(&b, &ignored);
    return st;
}
