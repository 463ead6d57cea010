// DCETrap: the agent's own traps and the server state-change traps. Every producer
// fills the trap record and the counters and sends only while holding trapmutex.
#include "agent.h"
#include "dcemib.h"

#include <dce/utc.h>

#include <cstdio>
#include <cstring>

// Builds each trap in the shared record Group19 and sends it as DCETrap. Both producers take
// trapmutex, fill the fields, raise the counters, call SSASendTrap and release the lock; a field
// written outside that lock could end up in another thread's trap. If the cell name is still
// unknown, the configuration is read again first, so a trap can carry names that were missing at
// start-up.
TrapCounters trap_counters;

namespace {

// Taking the array by reference supplies its size: longer text is cut to N - 1 characters and the
// field stays terminated.
template <size_t N>
void put_field(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// Cell, host and time of an agent or state-change trap.
void fill_origin_and_time()
{
    bool unknown_cell;
    {
        MibSharedFieldsLock lock;
        unknown_cell = std::strcmp(Group4->cell_name, "Unavailable") == 0;
    }
    // Called with the lock released, because get_host_cell takes the same lock itself. The second
    // block then copies both names under one hold, so they come from the same reading.
    if (unknown_cell)
        get_host_cell();
    {
        MibSharedFieldsLock lock;
        put_field(Group19->cell_name, Group4->cell_name);
        put_field(Group19->host_name, Group4->host_name);
    }
    char when[50];
    // A null time means the current time. If it cannot be formatted, the trap still goes out with
    // an empty time.
    if (utc_asclocaltime(when, sizeof when, nullptr) != 0)
        when[0] = '\0';
    put_field(Group19->time, when);
}

} // namespace

// The caller must hold trapmutex: the tables are handed to _SSASendTrap3 through globals, and the
// failure text reads Group19.
int32_t SSASendTrap(const char *name)
{
    numCallItem = genNumCallItem;
    numTrapElem = genNumTrapElem;
    callItem = genCallItem;
    trapTableMap = genTrapTableMap;
    trapBucket = genTrapBucket;
    trapAnyEnterpriseInfo = genTrapAnyEnterpriseInfo;
    int32_t rc = _SSASendTrap3(name);
    if (rc != 0) {
        char text[400];
        std::snprintf(text, sizeof text, "The trap %s could not be sent: %s", name, Group19->event_text);
        agent_print_text(text);
    }
    return rc;
}

void GenSubagentTrap(int up)
{
    // agent_lock ends the agent on failure, which would enter the exit path again during a
    // shutdown. The shutdown trap therefore uses the plain calls and only reports their errors.
    if (up == 1) {
        agent_lock(&trapmutex, __LINE__, __FILE__);
    } else {
        // the shutdown goes on without its trap when the lock cannot be had
        int rc = dce_pthread_mutex_lock(&trapmutex);
        if (rc != 0) {
            cellmib_report_api_failure("pthread_mutex_lock", rc);
            return;
        }
    }
    put_field(Group19->event_type, "DCE Status");
    if (up == 1) {
        put_field(Group19->event_text, "The DCE SNMP Subagent is ready to receive requests.");
        put_field(Group19->event_severity, "AVAILABLE");
    } else {
        put_field(Group19->event_text, "The DCE SNMP Subagent is no longer receiving requests.");
        put_field(Group19->event_severity, "NOT RUNNING");
    }
    // The counters are raised further down, so the trace adds 1: with totals of 4 and 2 it shows
    // (5; H3).
    agent_trace("(%ld; H%ld) %s\n", static_cast<long>(trap_counters.total) + 1,
                static_cast<long>(trap_counters.heartbeat) + 1, Group19->event_text);
    fill_origin_and_time();
    put_field(Group19->program, "Vantor DCE for Solaris");
    put_field(Group19->component, "DCE SNMP Subagent");
    put_field(Group19->subcomponent, "SSA");
    Group19->thread_id = 1;
    put_field(Group19->file, __FILE__);
    Group19->line = __LINE__;
    // Raised before sending and whatever the result, so a trap that fails to go out is counted
    // too.
    ++trap_counters.total;
    ++trap_counters.heartbeat;
    SSASendTrap("DCETrap");
    if (up == 1) {
        agent_unlock(&trapmutex, __LINE__, __FILE__);
    } else {
        int rc = dce_pthread_mutex_unlock(&trapmutex);
        if (rc != 0)
            cellmib_report_api_failure("pthread_mutex_unlock", rc);
    }
}

// row counts from 0. The row is used in place, not copied, so the list must stay unchanged until
// the call returns.
void GenServerStateChangeTrap(SvrListHdr *list, int row, int kind, int line)
{
    const SvrListRow &r = list->rows[row];
    agent_lock(&trapmutex, __LINE__, __FILE__);
    // Any kind other than 1 or 2 gives "NOT CONFIGURED". The same word serves as the severity, so
    // the two cannot differ.
    const char *word = kind == 1 ? "AVAILABLE" : kind == 2 ? "NOT RUNNING" : "NOT CONFIGURED";
    put_field(Group19->event_type, "DCE Status");
    std::snprintf(Group19->event_text, sizeof Group19->event_text, "The %s status has changed to %s.", r.svr_name,
                  word);
    put_field(Group19->event_severity, word);
    agent_trace("(%ld; H%ld) %s\n", static_cast<long>(trap_counters.total) + 1,
                static_cast<long>(trap_counters.heartbeat) + 1, Group19->event_text);
    fill_origin_and_time();
    put_field(Group19->program, "Vantor DCE for Solaris");
    put_field(Group19->component, r.process_name);
    put_field(Group19->subcomponent, "SSA");
    // For a server's trap this field carries the process id from its row.
    Group19->thread_id = r.pid;
    put_field(Group19->file, __FILE__);
    Group19->line = line;
    ++trap_counters.total;
    ++trap_counters.heartbeat;
    SSASendTrap("DCETrap");
    agent_unlock(&trapmutex, __LINE__, __FILE__);
}
