/* Shared state of the framework's pieces (main loop, request handler, traps). */
#ifndef SSA_FRAMEWORK_H
#define SSA_FRAMEWORK_H

#include "mib_view.h"

#include <functional>
#include <string>

struct snmp_session; // net-snmp's session

namespace ssa {

// Runs job on the request thread: at once when called there (or before the loop
// runs), else queued for the loop. With wait set, waits up to wait_seconds for it to
// finish and returns false when it did not.
bool run_on_request_thread(std::function<void()> job, bool wait, double wait_seconds = 10.0);

bool on_request_thread();

// Writes one line to the framework's error file (net-snmp's log).
void log_error(const std::string &text);

// The request handler over the view; registers and withdraws the MIB.
bool register_mib(std::string &why);
void withdraw_mib();

// Makes the master's GET and GETNEXT on this AgentX session go straight to the view
// (called each turn of the loop: the session is new after every reconnection).
void take_master_requests(::snmp_session *session);

// Reads the master's messages on a unix-domain AgentX socket without the library's
// per-message getsockname (called each turn of the loop, like the above).
void read_master_directly(::snmp_session *session);

// The registration file: AgentX address of the master and ping interval.
struct Settings {
    std::string agentx_socket; // empty: the library's default
    int ping_seconds = 5;
};
bool read_settings(const char *path, Settings &out, std::string &why);

} // namespace ssa

#endif
