// Serviceability events to traps: the consumer handler the event service calls once
// per event, and the bin-log thread that has the host's bin log pushed to it.
#include "agent.h"
#include "event_text.h"

#include <dce/dce_error.h>
#include <dce/utc.h>

#include <cstdio>
#include <cstring>

namespace {

// The size comes from the array's type, so text that is too long is cut and still terminated. It
// accepts real arrays only, not pointers.
template <size_t N>
void put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// Compares the event's type with the two known ones. A match counts only if the comparison itself
// reported no error, and st is reset before the second so that an error of the first cannot spoil
// it. The caller must hold trapmutex.
void build_event_type(const ems_event_t *e)
{
    unsigned32 st = 0;
    if (uuid_equal(const_cast<uuid_t *>(&e->header.type), &ems_c_svc_type, &st) && st == 0)
        put(Group19->event_type, "DCE Service");
    else if (st = 0, uuid_equal(const_cast<uuid_t *>(&e->header.type), &ems_c_generic_type, &st) && st == 0)
        put(Group19->event_type, "DCE Generic");
    else
        put(Group19->event_type, "Unknown");
}

// s.counter indexes the six severity counters and must stay within 0 to 5. The counter is raised
// first, so if it stood at 4, current becomes 5 and this event is the fifth of its severity.
void build_event_severity(const ems_event_t *e)
{
    EventSeverity s = event_severity(e);
    put(Group19->event_severity, s.text);
    trap_counters.severity_letter[0] = s.letter;
    trap_counters.severity_letter[1] = '\0';
    trap_counters.current = ++trap_counters.by_severity[s.counter];
}

} // namespace

void EventHandler(ems_event_t *event, error_status_t *)
{
    if (event == nullptr)
        return;
    // Held until the trap has been sent: Group19 and the trap counters are shared, and SSASendTrap
    // requires it.
    agent_lock(&trapmutex, __LINE__, __FILE__);
    build_event_type(event);
    build_event_severity(event);
    build_event_text(event, Group19->event_text, sizeof Group19->event_text);
    if (iTrace.load() != 0) {
        // A separate buffer is needed because the event text is itself an input here. Message
        // 0x1735004a with 41 traps so far, letter E and count 5 begins "(0x1735004A: 42; E5)"; the
        // 1 is added because total is raised only further down.
        char prefixed[512];
        int n = std::snprintf(prefixed, sizeof prefixed, "(0x%lX: %ld; %s%d) %s",
                              static_cast<unsigned long>(event_int_item(event, kItemMessageId)),
                              static_cast<long>(trap_counters.total) + 1, trap_counters.severity_letter,
                              static_cast<int>(trap_counters.current), Group19->event_text);
        // If the prefixed text does not fit whole, the trap keeps the text without prefix, and
        // only the trace line shows it.
        if (n >= 0 && n < static_cast<int>(sizeof Group19->event_text))
            std::memcpy(Group19->event_text, prefixed, static_cast<size_t>(n) + 1);
        agent_trace("%s\n", prefixed);
    }
    split_origin(event->header.origin.netname.name, Group19->cell_name, sizeof Group19->cell_name, Group19->host_name,
                 sizeof Group19->host_name);
    char when[50] = "";
    // A missing time item, or one that is not in UTC format, leaves the time field empty.
    const ems_attr_value_t *t = event_item(event, kItemTime);
    if (t != nullptr && t->format == ems_c_attr_utc && utc_asclocaltime(when, sizeof when, &t->tagged_union.utc_v) != 0)
        when[0] = '\0';
    put(Group19->time, when);
    put(Group19->program, event_text_item(event, kItemProgram));
    put(Group19->component, event_text_item(event, kItemComponent));
    put(Group19->subcomponent, event_text_item(event, kItemSubcomponent));
    Group19->thread_id = static_cast<int32_t>(event_int_item(event, kItemThread));
    put(Group19->file, event_text_item(event, kItemFile));
    Group19->line = static_cast<int32_t>(event_int_item(event, kItemLine));
    // Counted before sending, so total already includes this event when SSASendTrap runs.
    ++trap_counters.total;
    SSASendTrap("DCETrap");
    agent_unlock(&trapmutex, __LINE__, __FILE__);
}

void *cThreadForBinLog(void *)
{
    agent_trace("Enter thread for Binary Log Monitor\n");
    agent_trace("Binary Log Monitor poll interval = %d\n", iLogPoll.load());
    const std::string &d = agent_dce_path();
    std::string binlog = d + "/var/svc/bin.log", table = d + "/etc/snmptrap.tbl", position = d + "/etc/snmptime.txt";
    for (;;) {
        if (iLogPoll.load() == 0) {
            // With an interval of 0 the thread waits here for whoever holds logmutex. It needs
            // nothing guarded by it, so it lets go at once and then reads the interval afresh.
            agent_lock(&logmutex, __LINE__, __FILE__);
            agent_unlock(&logmutex, __LINE__, __FILE__);
            agent_trace("Binary Log Monitor poll interval = %d after restart!\n", iLogPoll.load());
        }
        error_status_t st = error_status_ok;
        ems_svc_connect_push_supplier(binlog.c_str(), table.c_str(), position.c_str(), nullptr, &st);
        // No new events and no bin log are ordinary outcomes of a poll and are passed over
        // silently. Other errors are printed, and the loop goes on after the wait.
        if (st != error_status_ok && st != ems_s_no_new_events && st != ems_s_no_bin_log) {
            dce_error_string_t text;
            int found = 0;
            dce_error_inq_text(st, text, &found);
            // dce_error_inq_text sets 0 when it found the message text.
            if (found == 0) {
                agent_print_text(reinterpret_cast<char *>(text));
                agent_trace("(rc=%d)  %s\n", static_cast<int>(st), reinterpret_cast<char *>(text));
            }
        }
        agent_wait_interval(iLogPoll.load());
    }
    return nullptr;
}
