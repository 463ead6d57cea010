// cellmibd's own pieces: start-up settings, the trap producers, the heartbeat and
// bin-log threads and the event handler.
#pragma once

#include <cellmib/agent_core.h>
#include <cellmib/mib_records.h>
#include <dce/ems.h>

#include <ssa/subagent.h>

#include <stdint.h>

// Messages of component "ssa".
enum : unsigned32 {
    ssa_s_api_failed = 0x17350036,
    ssa_s_no_memory = 0x1735003a,
    ssa_s_thread_failed = 0x1735003b,
    ssa_s_text = 0x1735004a,
    ssa_s_not_root = 0x17350051,
    ssa_s_subcomp_descr = 0x17350058,
};
extern const dce_msg_table_t ssa_g_table[];
extern const unsigned32 ssa_g_table_size;

// Prints message 0x1735004a ("%s") with the text (attribute notice).
void agent_print_text(const char *text);

extern int32_t iDebug;
extern int32_t iHBTimer;
extern int32_t iBLTimer;
extern std::atomic<int32_t> trc_defined;
extern std::atomic<int32_t> cellmibd_registered;
extern std::atomic<bool> agent_exiting; // set once exit_handler runs
void agent_set_dce_path(const char *path);
extern dce_pthread_mutex_t trapmutex;
extern dce_pthread_mutex_t trcmutex;
extern SSAAgentInfo agt_info;

// Reads snmptrap.tbl into iRouting, iHBTimer, iBLTimer and iTrace.
void SetRoutingType(void);

// Sends DCETrap from the trap record; the caller holds trapmutex.
int32_t SSASendTrap(const char *name);
// The agent's own trap: up 1 "ready", else "no longer receiving requests".
void GenSubagentTrap(int up);
void GenServerStateChangeTrap(SvrListHdr *list, int row, int kind, int line);

void svr_heartbeat_monitor(void);
void *CThreadForHeartbeatMonitor(void *arg);

void EventHandler(ems_event_t *event, error_status_t *status);
void *cThreadForBinLog(void *arg);

// The trap counters (changed under trapmutex only).
struct TrapCounters {
    uint32_t total, heartbeat, by_severity[6], current;
    char severity_letter[2];
};
extern TrapCounters trap_counters;

// Waits the poll interval: minutes, or seconds when trace= is not 0.
void agent_wait_interval(int32_t interval);
