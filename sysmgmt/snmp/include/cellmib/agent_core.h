/* What the agent core offers the status collectors beyond <cellmib/agent_services.h>:
 * the process probes, the host and cell names, the host's address, the agent's paths,
 * its locks and its trace. Defined by the cellmibd program. */
#ifndef CELLMIB_AGENT_CORE_H
#define CELLMIB_AGENT_CORE_H

#include <cellmib/agent_services.h>

#include <stdint.h>

#include <atomic>
#include <string>

/* 2 running (with *pid > 0), 1 configured in cfg.dat but not running, 3 not configured,
 * 0 when cfg.dat could not be read; *pid is 0 but for 2. */
void get_process_state(const char *name, int32_t *pid, int32_t *state);
/* The process id of the last listed process whose command names `name`, 0 when none. */
void get_process_pid(const char *name, int32_t *pid);

/* Rereads dce_cf.db into grp_4 (under MibSharedFieldsLock). */
void get_host_cell(void);
extern const char *HostName;
extern const char *CellName;

/* The host's address text, as the host's address program prints it (line end removed). */
extern char *ipaddress;

/* The installation directory all agent files are named from, and the agent's work
 * directory under it. */
const std::string &agent_dce_path(void);
const std::string &agent_work_dir(void);

/* Settings from snmptrap.tbl. */
extern std::atomic<int32_t> iTrace;
extern int32_t iRouting;

/* Server-list lock (taken before stsmutex) and the process-probe lock. */
extern dce_pthread_mutex_t gp5mutex;
extern dce_pthread_mutex_t stsmutex;

/* Locks or unlocks a mutex of the agent; a failure is reported (message 0x17350036)
 * and ends the agent. */
void agent_lock(dce_pthread_mutex_t *mutex, int line, const char *file);
void agent_unlock(dce_pthread_mutex_t *mutex, int line, const char *file);

/* Message 0x1735003a ("Error in memory allocation."), then the fatal exit. */
[[noreturn]] void agent_out_of_memory(int line, const char *file);

/* A trace line "<time>><file>: <line>\t*** <text>" when trace=1; the text is formatted
 * with printf rules from the agent's own formats. */
void agent_trace_at(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
#define agent_trace(...) agent_trace_at(__FILE__, __LINE__, __VA_ARGS__)

#endif
