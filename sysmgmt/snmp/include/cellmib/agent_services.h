/* What the agent core offers its accessors and collectors: the poll intervals and
 * their gates, the fatal exit, and message output. */
#ifndef CELLMIB_AGENT_SERVICES_H
#define CELLMIB_AGENT_SERVICES_H

#include <dce/dce_pthread.h>
#include <dce/dce_svc.h>
#include <stdint.h>

#include <atomic>

/* Server status and bin-log poll intervals (minutes; 0 = paused). Written only on the
 * request thread, read whole by the poll threads. */
extern std::atomic<int32_t> iPoll;
extern std::atomic<int32_t> iLogPoll;

/* The poll gates, created by agent start-up: held by the request thread exactly while
 * their interval is 0. */
extern dce_pthread_mutex_t hbmutex;
extern dce_pthread_mutex_t logmutex;

/* The one way out: sends the shutdown trap and withdraws the agent when registered.
 * With a line other than 0 it ends the process; with line 0 it returns. Defined by
 * agent start-up. */
void exit_handler(int line, const char *file);

/* The serviceability handle of component "ssa", set by agent start-up once it has
 * registered the component and defined the message table. */
extern dce_svc_handle_t ssa_svc_handle;

/* Message 0x17350036: "The DCE API, %s, failed with return code equal to %d." */
void cellmib_report_api_failure(const char *api, int rc);

#endif
