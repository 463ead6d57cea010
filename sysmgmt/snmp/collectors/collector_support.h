// What the refreshing collectors share: the server state texts, the two failure
// messages, the refresh rule with the process probe, a server's own RPC statistics
// through the endpoint map, and the stop of a refresh's calls to a daemon that hangs.
#pragma once

#include <cellmib/agent_core.h>
#include <cellmib/mib_records.h>
#include <dce/dce_clock.h>
#include <dce/rpc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

extern const char *const state_array[4];

inline const char *state_text(int32_t state) { return state_array[state >= 0 && state <= 3 ? state : 0]; }

template <size_t N>
void put_text(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// Message 0x17350036 with the call's label and its status.
void report_api(const char *label, unsigned32 status);
// Message 0x17350038 with the property's label and the runtime's text for the status,
// or the word "exception" when as_exception is set.
void report_property(const char *label, unsigned32 status, bool as_exception);

// The refresh rule and the server state of a server record: -1 when the record is
// fresh; otherwise the state, with the record zeroed for state 3 and its refresh time,
// process id and state stored (before any remote call).
template <class Rec>
int32_t refresh_state(Rec *r, const char *process)
{
    time_t now = dce_clock_time();
    if (!mib_record_stale(r->refreshed, now))
        return -1;
    int32_t pid = 0, state = 0;
    get_process_state(process, &pid, &state);
    if (state == 3)
        std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->refreshed = now;
    r->pid = pid;
    put_text(r->state, state_text(state));
    r->state_value = state;
    return state;
}

struct ServerStats {
    bool ok = false;
    uint32_t in_calls = 0, out_calls = 0, in_pkts = 0, out_pkts = 0;
};

// The four counters the server behind b reports (bounded by the call time-out); a
// failure is reported with label. *status (when given) gets the call's status.
ServerStats server_stats(rpc_binding_handle_t b, const char *label, unsigned32 *status = nullptr);

template <class Rec>
void store_stats(Rec *r, const ServerStats &s)
{
    if (!s.ok)
        return;
    r->in_rpc_calls = s.in_calls;
    r->out_rpc_calls = s.out_calls;
    r->in_rpc_pkts = s.in_pkts;
    r->out_rpc_pkts = s.out_pkts;
}

// The statistics of the local server registered for the interface and object; failures
// reported with the two labels. Returns the status of the last call made.
unsigned32 endpoint_stats(const char *if_text, const char *object, const char *stats_label, const char *binding_label,
                          ServerStats &out);

// A refresh's calls to one daemon. A call that gets no sign of life within its time-out
// (after its one retry) ends the refresh's calls to that daemon, so one hung daemon
// costs a request one such wait, not one per field: well within the master's AgentX
// time-out, which keeps the agent registered.
class DaemonCalls {
  public:
    bool allowed() const { return !hung_; }
    // notes a call's status; true when it succeeded
    bool after(unsigned32 status)
    {
        if (status == rpc_s_comm_failure)
            hung_ = true;
        return status == 0;
    }

  private:
    bool hung_ = false;
};
