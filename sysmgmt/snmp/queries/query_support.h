/* What the control queries take from the agent: its trace and its end on a failed
 * allocation (both defined by the cellmibd program), and the bound of every call. */
#ifndef CELLMIB_QUERY_SUPPORT_H
#define CELLMIB_QUERY_SUPPORT_H

#include <dce/rpc.h>

/* A trace line when the agent traces (agent_core.h). */
void agent_trace_at(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Message 0x1735003a, then the agent's fatal exit (agent_core.h). */
[[noreturn]] void agent_out_of_memory(int line, const char *file);

#define query_trace(...) agent_trace_at(__FILE__, __LINE__, __VA_ARGS__)

/* Every binding the queries make waits at most the shortest communication time-out
 * (2 s) for a sign of life from the daemon, so that a daemon that hangs costs one
 * request at most two such waits (the call and its one retry): snmpd's AgentX
 * time-out must be longer (docs/snmp.md). */
constexpr unsigned32 query_com_timeout = rpc_c_binding_min_timeout;

#endif
