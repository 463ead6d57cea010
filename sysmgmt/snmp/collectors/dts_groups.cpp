// Groups 16 to 18, the DTS daemon: its time, counters, set timeouts, ids and RPC
// statistics; its role as a time server and courier; the servers it knows. Only while
// dtsd runs is it asked, over time_control with the cached binding hbTime. The queries
// run under the DTS binding lock, taken after the process probe (which takes the
// server-list lock) and never held across it, so the order is always server-list lock,
// then DTS binding lock, then the shared-fields lock. Group 17's fields are shared with
// the server list's refill and are stored under the shared-fields lock.
#include "collector_support.h"
#include "dts_queries.h"
#include "server_status.h"

#include <cellmib/collectors.h>

#include <cstdlib>
#include <string>

namespace {

// The interface with its version and the object, in string form, let endpoint_stats find a binding
// of its own for the statistics; the time queries use hbTime instead.
const char kTimeIf[] = "000cf72e-0688-1acb-97ad-08002b12b8f8,1.0";
const char kTimeObject[] = "019ee420-682d-11c9-a607-08002b0dea7a";

// a server-type answer that still tells the type
constexpr unsigned32 kTypeStillKnown = 0x16c9a0a7;

void query_failed(const char *label, const char *trace, unsigned32 status, bool as_exception)
{
    report_property(label, status, as_exception);
    // Passed through "%s" so that a percent sign in the trace text is not taken for a format.
    agent_trace("%s", trace);
}

// The cell and host names the server-type query needs, read again when the cell name
// could not be read before.
void host_and_cell(std::string &cell, std::string &host)
{
    bool again;
    {
        // Held only to read the flag: get_host_cell runs after this block has released the lock,
        // and the lock is taken again to copy both names together. The caller's copies stay valid
        // without it during the query to dtsd.
        MibSharedFieldsLock lock;
        again = std::strcmp(Group4->cell_name, "Unavailable") == 0;
    }
    if (again)
        get_host_cell();
    MibSharedFieldsLock lock;
    cell = Group4->cell_name;
    host = Group4->host_name;
}

// The role is tested first, so role 0, which fill_group17_info stores for a clerk, gives "Not
// applicable" whatever the courier value is. Role 1 with courier 2 gives "Backup".
const char *courier_text(int32_t role, int32_t courier)
{
    if (role == 0)
        return "Not applicable";
    switch (courier) {
    case 1:
        return "Courier";
    case 2:
        return "Backup";
    case 3:
        return "Noncourier";
    default:
        return "Unknown";
    }
}

} // namespace

// Fills the record in place: refresh_state settles its age, process id and state, then each query
// adds its own fields. A record that is still fresh comes back as -1 and is left untouched.
void fill_group16_info(void)
{
    DtsEntityRec *r = Group16;
    int32_t state = refresh_state(r, "dtsd");
    if (state < 0)
        return;
    if (state == 3) {
        put_text(r->curr_time, "Not applicable");
        put_text(r->global_to, "Not applicable");
        put_text(r->local_to, "Not applicable");
    }
    // Empty text means no value has been stored yet, and curr_time stands for all three fields.
    // When dtsd has merely stopped, the texts of its last answer therefore stay.
    if (r->curr_time[0] == '\0') {
        put_text(r->curr_time, "Unavailable");
        put_text(r->global_to, "Unavailable");
        put_text(r->local_to, "Unavailable");
    }
    if (state != 2)
        return;
    // Spans the whole refresh. If the counters query ends in rpc_s_comm_failure, both timeout
    // queries and the statistics are skipped; after another failure status the next query still
    // runs.
    DaemonCalls calls;
    {
        // Held across the four queries because they share hbTime. The block ends before the
        // statistics, which go over a binding of their own.
        DtsBindingLock lock;
        unsigned32 st = 0;
        get_dtscp_current_time(r->curr_time, &hbTime, &st);
        if (!calls.after(st))
            query_failed("aDtsdCurrTime", "get_dtscp_current_time failed!\n", st, true);
        if (calls.allowed()) {
            // Only the group 16 record is passed here; fill_group17_info makes the same call with
            // its record in the second place.
            get_dtscp_show_all_counters(r, nullptr, &hbTime, &st);
            if (!calls.after(st))
                query_failed("dtsshowallcounters", "get_dtscp_show_all_counters failed!\n", st, false);
        }
        if (calls.allowed()) {
            get_dtscp_global_set_timeout(r, &hbTime, &st);
            if (!calls.after(st))
                query_failed("dtsdglobalsettimeout", "get_dtscp_global_set_timeout failed!\n", st, true);
        }
        if (calls.allowed()) {
            get_dtscp_local_set_timeout(r, &hbTime, &st);
            if (!calls.after(st))
                query_failed("dtsdlocalsettimeout", "get_dtscp_local_set_timeout failed!\n", st, true);
        }
    }
    uint32_t uid = 0, gid = 0;
    Get_Gid_Uid(&uid, &gid, "dtsd");
    r->uid = static_cast<int32_t>(uid);
    r->gid = static_cast<int32_t>(gid);
    if (calls.allowed()) {
        ServerStats stats;
        // The status need not go to calls, as no further call to dtsd follows; store_stats uses
        // the counters only if ok is set.
        endpoint_stats(kTimeIf, kTimeObject, "rpc_mgmt_ing_stats,16", "get_rpc_binding_Handle,16", stats);
        store_stats(r, stats);
    }
    // Stamped again so that the time spent waiting for dtsd does not count towards the record's
    // age.
    r->refreshed = dce_clock_time();
}

// Works on a private copy: the record is taken under the shared-fields lock, the queries fill the
// copy without that lock, and the finished copy is stored back in one assignment. Code that takes
// the lock thus sees no half-filled record, and the lock is not held while dtsd is slow to answer.
void fill_group17_info(void)
{
    time_t now = dce_clock_time();
    {
        MibSharedFieldsLock lock;
        if (!mib_record_stale(Group17->refreshed, now))
            return;
    }
    int32_t pid = 0, state = 0;
    get_process_state("dtsd", &pid, &state);
    DtsSvrRec rec;
    {
        MibSharedFieldsLock lock;
        DtsSvrRec *r = Group17;
        if (state == 3) {
            *r = DtsSvrRec{};
            put_text(r->role_string, "Not applicable");
            put_text(r->courier_role_string, "Not applicable");
        }
        // Stamped before the queries, so that a request checking the age meanwhile finds the
        // record fresh and does not start the same queries.
        r->refreshed = now;
        if (r->role_string[0] == '\0') {
            put_text(r->role_string, "Unavailable");
            put_text(r->courier_role_string, "Unavailable");
        }
        rec = *r;
    }
    if (state != 2)
        return;
    std::string cell, host;
    // Fetched before the DTS binding lock is taken, which keeps that lock to the queries
    // themselves.
    host_and_cell(cell, host);
    DaemonCalls calls;
    {
        DtsBindingLock lock;
        unsigned32 st = 0;
        int32_t type = 0;
        get_dtscp_server_type(&type, &hbTime, cell.c_str(), host.c_str(), &st);
        // Called only to note a hang. Its result is ignored because kTypeStillKnown is a nonzero
        // status that still comes with a usable type.
        calls.after(st);
        rec.role = type;
        if (st != 0 && st != kTypeStillKnown) {
            query_failed("dtsshowsvrrole", "get_dtscp_server_type failed!\n", st, false);
        } else if (type == 1 || type == 2) {
            put_text(rec.role_string, type == 1 ? "Local" : "Global");
        } else if (type == 4) {
            // A clerk is kept as role 0, which skips the courier query below: type 4 ends as role
            // 0, "Clerk", courier role 0 and "Not applicable".
            rec.role = 0;
            put_text(rec.role_string, "Clerk");
        } else {
            put_text(rec.role_string, "Unavailable");
        }
        if (calls.allowed()) {
            // Reset because no call is made for role 0; a status left from the type query, such as
            // kTypeStillKnown, would otherwise be reported as a failed courier query.
            st = 0;
            if (rec.role != 0)
                get_dtscp_courier_role(&rec, &hbTime, &st);
            else
                rec.courier_role = 0;
            if (!calls.after(st))
                query_failed("dtsshowcourierrole", "get_dtscp_courier_role failed!\n", st, false);
            else
                put_text(rec.courier_role_string, courier_text(rec.role, rec.courier_role));
        }
        if (calls.allowed()) {
            get_dtscp_show_all_counters(nullptr, &rec, &hbTime, &st);
            if (!calls.after(st))
                query_failed("dtsshowallcounters", "get_dtscp_show_all_counters failed!\n", st, false);
        }
    }
    MibSharedFieldsLock lock;
    rec.refreshed = dce_clock_time();
    *Group17 = rec;
}

// A running dtsd supplies the rows; in the other states a single placeholder row replaces them.
// The time is stamped on both paths, so a failed query is not repeated until the table is stale
// again.
void fill_group18_info(void)
{
    RowTableHdr<DtsKnownSvrRow> *t = Group18;
    time_t now = dce_clock_time();
    if (!mib_record_stale(t->refreshed, now))
        return;
    int32_t pid = 0, state = 0;
    get_process_state("dtsd", &pid, &state);
    if (state == 2) {
        unsigned32 st = 0;
        {
            DtsBindingLock lock;
            get_dtscp_servers(t, &hbTime, &st);
        }
        if (st != 0)
            query_failed("dtsshowservers", "get_dtscp_servers failed!\n", st, true);
    } else {
        // calloc leaves the fields not set below at zero. The table takes over the row and
        // releases its rows with free, so whatever fills the table must allocate rows to match.
        DtsKnownSvrRow *row = static_cast<DtsKnownSvrRow *>(std::calloc(1, sizeof(DtsKnownSvrRow)));
        if (row == nullptr)
            agent_out_of_memory(__LINE__, __FILE__);
        const char *text = state == 3 ? "Not applicable" : "Unavailable";
        for (char *field : {row->svr_name, row->last_polled, row->last_obs_skew, row->used_in_last_sync,
                            row->last_obs_time, row->proto_string})
            std::strcpy(field, text);
        std::free(t->rows);
        t->rows = row;
        t->row_count = 1;
    }
    t->refreshed = dce_clock_time();
}

int32_t dts_server_type_for_list(bool *answered)
{
    *answered = false;
    int32_t pid = 0;
    get_process_pid("dtsd", &pid);
    if (pid > 0) {
        std::string cell, host;
        host_and_cell(cell, host);
        int32_t type = 0;
        unsigned32 st = 0;
        {
            // Released before the shared-fields lock is taken below, so the two are not held
            // together here.
            DtsBindingLock lock;
            get_dtscp_server_type(&type, &hbTime, cell.c_str(), host.c_str(), &st);
        }
        MibSharedFieldsLock lock;
        // The type is stored as dtsd gave it, so a clerk appears here as 4, while
        // fill_group17_info stores 0 for it.
        Group17->role = type;
        *answered = st == 0;
        return type;
    }
    MibSharedFieldsLock lock;
    *answered = true;
    return Group17->role;
}
