// Groups 9 to 14: the CDS server, the advertiser, the clerk's counters and its row, the
// server's clearinghouses and the clerk's cached ones. Each probes the process that
// serves the group and, only while it runs, asks it over its control interface
// (DNScpServer for cdsd, DNScpClerk for the clerk); cdsd and the advertiser also give
// their ids and RPC statistics like the other servers.
#include "cds_queries.h"
#include "collector_support.h"
#include "server_status.h"

#include <cellmib/collectors.h>

#include <cstdlib>

namespace {

// the CDS servers' own statistics, through the endpoint map
const char kCdsIf[] = "47b333318000.0d.00.01.dc.6c.00.00.00,0.0";
const char kCdsdObject[] = "faf2e540-58b8-11ca-a04a-08002b12a70d";
const char kAdvObject[] = "dc8c6fc0-6143-11ca-b4b9-08002b1bb4f5";

// ept_s_not_registered: cdsd runs but its control interface is not in the endpoint map
constexpr unsigned32 kNotRegistered = 0x16c9a0d6;

void show_failed(const char *label, const char *trace, unsigned32 status)
{
    report_property(label, status, false);
    agent_trace("%s", trace);
}

template <class Rec>
void ids_and_stats(Rec *r, const char *process, const char *object, const char *stats_label, const char *binding_label,
                   const DaemonCalls &calls)
{
    uint32_t uid = 0, gid = 0;
    Get_Gid_Uid(&uid, &gid, process);
    r->uid = static_cast<int32_t>(uid);
    r->gid = static_cast<int32_t>(gid);
    if (!calls.allowed())
        return;
    ServerStats stats;
    endpoint_stats(kCdsIf, object, stats_label, binding_label, stats);
    store_stats(r, stats);
}

// One placeholder row: "Not applicable" when the server is not configured, "Unavailable"
// while it does not run.
template <class Row, class Fill>
void placeholder_row(RowTableHdr<Row> *table, int32_t state, Fill fill)
{
    Row *row = static_cast<Row *>(std::calloc(1, sizeof(Row)));
    if (row == nullptr)
        agent_out_of_memory(__LINE__, __FILE__);
    fill(*row, state == 3 ? "Not applicable" : "Unavailable");
    std::free(table->rows);
    table->rows = row;
    table->row_count = 1;
}

// The refresh rule for a record without a process field: the state, or -1 when fresh.
int32_t probe_if_stale(time_t &refreshed, const char *process)
{
    time_t now = dce_clock_time();
    if (!mib_record_stale(refreshed, now))
        return -1;
    int32_t pid = 0, state = 0;
    get_process_state(process, &pid, &state);
    refreshed = now;
    return state;
}

} // namespace

void fill_group9_info(void)
{
    CdsSvrRec *r = Group9;
    int32_t state = refresh_state(r, "cdsd");
    if (state < 0)
        return;
    if (state == 3)
        put_text(r->up_time, "Not applicable");
    if (r->up_time[0] == '\0')
        put_text(r->up_time, "Unavailable");
    if (state != 2)
        return;
    DaemonCalls calls;
    for (int index = 1; index <= 10 && calls.allowed(); ++index) {
        unsigned32 st = 0;
        get_cdscp_show_server_attrs(r, index, &hbServer, &st);
        if (!calls.after(st))
            show_failed("cdssvrstats", "get_cdscp_show_server_attrs failed!\n", st);
    }
    ids_and_stats(r, "cdsd", kCdsdObject, "rpc_mgmt_ing_stats,9", "get_rpc_binding_Handle,9", calls);
    r->refreshed = dce_clock_time();
}

void fill_group10_info(void)
{
    CdsAdvRec *r = Group10;
    int32_t state = refresh_state(r, "cdsadv");
    if (state < 0)
        return;
    if (state == 3) {
        put_text(r->up_time, "Not applicable");
        return;
    }
    if (r->up_time[0] == '\0')
        put_text(r->up_time, "Unavailable");
    if (state != 2)
        return;
    DaemonCalls calls;
    unsigned32 st = 0;
    get_cdscp_show_clerk_attrs(nullptr, r->up_time, sizeof r->up_time, 0, &hbClerk, &st);
    if (!calls.after(st))
        show_failed("cdsadvuptime", "get_cdscp_show_clerk_attrs failed!\n", st);
    ids_and_stats(r, "cdsadv", kAdvObject, "rpc_mgmt_ing_stats,10", "get_rpc_binding_Handle,10", calls);
    r->refreshed = dce_clock_time();
}

void fill_group11_info(void)
{
    CdsClerksRec *r = Group11;
    int32_t state = probe_if_stale(r->refreshed, "cdsclerk");
    if (state < 0)
        return;
    if (state == 3) {
        time_t refreshed = r->refreshed;
        *r = CdsClerksRec{};
        r->refreshed = refreshed;
    }
    if (state != 2)
        return;
    DaemonCalls calls;
    for (int index = 1; index <= 6 && calls.allowed(); ++index) {
        unsigned32 st = 0;
        get_cdscp_show_clerk_attrs(r, nullptr, 0, index, &hbClerk, &st);
        if (!calls.after(st))
            show_failed("cdsclerkstats", "get_cdscp_show_clerk_attrs failed!\n", st);
    }
    r->refreshed = dce_clock_time();
}

// The clerk's one row, refilled once within the refresh time like every other group: a
// table request asks each column, and each column refills the row it reads.
void fill_group12_info(void)
{
    RowTableHdr<CdsClerkRow> *t = Group12;
    time_t now = dce_clock_time();
    if (!mib_record_stale(t->refreshed, now))
        return;
    t->refreshed = now;
    CdsClerkRow &row = t->rows[0];
    int32_t pid = 0, state = 0;
    get_process_state("cdsclerk", &pid, &state);
    row.pid = pid;
    if (state == 3) {
        put_text(row.user, "Not applicable");
        put_text(row.up_time, "Not applicable");
        return;
    }
    put_text(row.user, "root");
    put_text(row.up_time, Group10->up_time[0] != '\0' ? Group10->up_time : "Unavailable");
    if (state != 2)
        return;
    // the row shows the creation time the previous query stored
    unsigned32 st = 0;
    get_cdscp_show_clerk_attrs(nullptr, Group10->up_time, sizeof Group10->up_time, 0, &hbClerk, &st);
    if (st != 0)
        show_failed("cdsclerkstats", "get_cdscp_show_clerk_attrs failed!\n", st);
    t->refreshed = dce_clock_time();
}

void fill_group13_info(void)
{
    RowTableHdr<ClhRow> *t = Group13;
    int32_t state = probe_if_stale(t->refreshed, "cdsd");
    if (state < 0)
        return;
    if (state != 2) {
        placeholder_row(t, state, [](ClhRow &r, const char *text) { put_text(r.ch_name, text); });
        return;
    }
    unsigned32 st = 0;
    get_cdscp_show_ch_attrs(t, &hbServer, &st);
    if (st != 0 && st != kNotRegistered)
        show_failed("cdschtabstats", "get_cdscp_show_ch_attrs failed!\n", st);
    t->refreshed = dce_clock_time();
}

void fill_group14_info(void)
{
    RowTableHdr<CachedClhRow> *t = Group14;
    int32_t state = probe_if_stale(t->refreshed, "cdsclerk");
    if (state < 0)
        return;
    if (state != 2) {
        placeholder_row(t, state, [](CachedClhRow &r, const char *text) {
            put_text(r.ch_name, text);
            put_text(r.up_time, text);
        });
        return;
    }
    unsigned32 st = 0;
    get_cdscp_show_cached_ch_attrs(t, &hbClerk, &st);
    if (st != 0)
        show_failed("cdscachedchtabstats", "get_cdscp_show_cached_ch_attrs failed!\n", st);
    t->refreshed = dce_clock_time();
}
