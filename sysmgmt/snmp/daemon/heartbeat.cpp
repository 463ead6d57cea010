// The heartbeat thread: after five minutes it polls the configured servers every
// interval and sends one trap per server whose state changed.
#include "agent.h"
#include "server_compare.h"

#include <cellmib/collectors.h>
#include <dce/dce_handles.h>

#include <cstring>
#include <filesystem>
#include <iterator>

namespace {

// One line of the trace with what the agent holds open, so that two moments can be
// compared (a long run of requests must leave them as they were).
void trace_open_handles()
{
    if (iTrace.load() != 1)
        return;
    auto entries = [](const char *dir) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        return ec ? -1L : static_cast<long>(std::distance(it, std::filesystem::directory_iterator()));
    };
    dce_handle_counts_t c{};
    dce_handle_counts(&c);
    agent_trace("Open handles: descriptors %ld, threads %ld, bindings %u, name-service contexts %u, registry sites %u, "
                "clerk handles %u, login contexts %u\n",
                entries("/proc/self/fd"), entries("/proc/self/task"), c.bindings, c.ns_contexts, c.registry_sites,
                c.clerk_handles, c.login_contexts);
}

} // namespace

void svr_heartbeat_monitor(void)
{
    SvrListHdr *P = Group5_Previous, *C = Group5_Current;
    // the server list's refill reads the previous snapshot under the same lock
    agent_lock(&gp5mutex, __LINE__, __FILE__);
    P->row_count = C->row_count;
    P->refreshed = C->refreshed;
    std::memcpy(P->rows, C->rows, sizeof(SvrListRow) * SVR_LIST_MAX_ROWS);
    agent_unlock(&gp5mutex, __LINE__, __FILE__);
    fill_group5_info(C, 0);
    C->refreshed = 0;
    for (const StateChangeTrap &t : compare_server_lists(P, C))
        GenServerStateChangeTrap(t.list, t.row, t.kind, t.line);
    trace_open_handles();
}

void *CThreadForHeartbeatMonitor(void *)
{
    agent_trace("Enter thread for heartbeat monitor\n");
    agent_trace("Heartbeat poll interval = %d\n", iPoll.load());
    agent_trace("Waiting 5 minutes... then use DCE Server Status poll interval!\n");
    struct timespec first {
        300, 0
    };
    dce_pthread_delay_np(&first);
    agent_trace("Waiting done... Set Initial DCE Server Status!\n");
    fill_group5_info(Group5_Current, 0);
    for (;;) {
        if (iPoll.load() == 0) {
            // paused: the request thread holds the gate while the interval is 0; the
            // state at the end of the pause is the new starting point
            agent_lock(&hbmutex, __LINE__, __FILE__);
            fill_group5_info(Group5_Current, 0);
            agent_trace("Reinitialized DCE Server Status due to monitor restart!\n");
            agent_unlock(&hbmutex, __LINE__, __FILE__);
            agent_trace("DCE Server Status monitor poll interval = %d\n", iPoll.load());
        }
        svr_heartbeat_monitor();
        agent_wait_interval(iPoll.load());
    }
    return nullptr;
}
