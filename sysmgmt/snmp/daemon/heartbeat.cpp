// The heartbeat thread: after five minutes it polls the configured servers every
// interval and sends one trap per server whose state changed.
#include "agent.h"
#include "server_compare.h"

#include <cellmib/collectors.h>

#include <cstring>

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
