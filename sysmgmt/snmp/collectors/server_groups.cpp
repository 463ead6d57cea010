// The CDS and time-service groups' process state, by the refresh rule: a record older than 30
// seconds is refilled from the process probe, and only a server that runs is asked for
// more. The tables keep their placeholder row until a server answers for them.
#include <cellmib/agent_core.h>
#include <cellmib/collectors.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char *const state_array[] = {"Unknown", "Not running", "Available", "Not configured"};

time_t currtime;

bool stale(time_t refreshed)
{
    currtime = time(nullptr);
    return mib_record_stale(refreshed, currtime);
}

// The server state of a record: state 3 zeroes the whole record first.
template <class Rec>
int32_t probe_server(Rec *rec, const char *process)
{
    int32_t pid = 0, state = 0;
    get_process_state(process, &pid, &state);
    if (state == 3)
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
    rec->refreshed = currtime;
    rec->pid = pid;
    std::snprintf(rec->state, sizeof rec->state, "%s", state_array[state >= 0 && state <= 3 ? state : 0]);
    rec->state_value = state;
    return state;
}

template <class Rec>
void refresh_server(Rec *rec, const char *process)
{
    if (stale(rec->refreshed))
        probe_server(rec, process);
}

// A table of one placeholder row: "Unavailable" while its server is not running,
// "Not applicable" when it is not configured.
template <class Row, class Fill>
void placeholder_table(RowTableHdr<Row> *table, const char *process, Fill fill)
{
    if (!stale(table->refreshed))
        return;
    int32_t pid = 0, state = 0;
    get_process_state(process, &pid, &state);
    Row *rows = static_cast<Row *>(std::calloc(1, sizeof(Row)));
    if (rows == nullptr)
        agent_out_of_memory(__LINE__, __FILE__);
    fill(*rows, state == 3 ? "Not applicable" : "Unavailable");
    std::free(table->rows);
    table->rows = rows;
    table->row_count = 1;
    table->refreshed = currtime;
}

} // namespace

void fill_group9_info(void) { refresh_server(Group9, "cdsd"); }
void fill_group10_info(void)
{
    CdsAdvRec *r = Group10;
    if (!stale(r->refreshed))
        return;
    int32_t state = probe_server(r, "cdsadv");
    if (state == 3)
        std::snprintf(r->up_time, sizeof r->up_time, "Not applicable");
    else if (r->up_time[0] == '\0')
        std::snprintf(r->up_time, sizeof r->up_time, "Unavailable");
}
void fill_group16_info(void) { refresh_server(Group16, "dtsd"); }

void fill_group11_info(void)
{
    if (stale(Group11->refreshed))
        Group11->refreshed = currtime;
}

void fill_group12_info(void)
{
    CdsClerkRow &row = Group12->rows[0];
    int32_t pid = 0, state = 0;
    get_process_state("cdsclerk", &pid, &state);
    row.pid = pid;
    if (state == 3) {
        std::snprintf(row.user, sizeof row.user, "Not applicable");
        std::snprintf(row.up_time, sizeof row.up_time, "Not applicable");
        return;
    }
    std::snprintf(row.user, sizeof row.user, "root");
    std::snprintf(row.up_time, sizeof row.up_time, "%s", Group10->up_time[0] ? Group10->up_time : "Unavailable");
}

void fill_group13_info(void)
{
    placeholder_table(Group13, "cdsd",
                      [](ClhRow &r, const char *text) { std::snprintf(r.ch_name, sizeof r.ch_name, "%s", text); });
}

void fill_group14_info(void)
{
    placeholder_table(Group14, "cdsclerk", [](CachedClhRow &r, const char *text) {
        std::snprintf(r.ch_name, sizeof r.ch_name, "%s", text);
        std::snprintf(r.up_time, sizeof r.up_time, "%s", text);
    });
}

void fill_group17_info(void)
{
    MibSharedFieldsLock lock;
    if (stale(Group17->refreshed))
        Group17->refreshed = currtime;
}

void fill_group18_info(void)
{
    placeholder_table(Group18, "dtsd", [](DtsKnownSvrRow &r, const char *text) {
        std::snprintf(r.svr_name, sizeof r.svr_name, "%s", text);
        std::snprintf(r.last_polled, sizeof r.last_polled, "%s", text);
        std::snprintf(r.last_obs_skew, sizeof r.last_obs_skew, "%s", text);
        std::snprintf(r.used_in_last_sync, sizeof r.used_in_last_sync, "%s", text);
        std::snprintf(r.last_obs_time, sizeof r.last_obs_time, "%s", text);
        std::snprintf(r.proto_string, sizeof r.proto_string, "%s", text);
    });
}
