// Fake status collectors for tests: each group filled from settings a test gives.
#include "fake_collectors.h"

#include <cellmib/agent_services.h>
#include <cellmib/collectors.h>
#include <cellmib/mib_records.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Fills the shared Group records with fixed, predictable values, so a test can tell which group,
// row and column an answer came from. fake_collectors_configure must run first: it clears the
// counters and sets the row counts and delays that the fill functions read. Most refillable groups
// go through begin_refill, which decides by age whether to write; groups 1 to 4 are written on
// every call, and groups 5 and 12 keep rules of their own. Two fills read another group's record:
// group 2 copies from group 1, and group 12 from group 10.
FakeCollectorSettings fake_settings;
int fake_refills[22];

namespace {

template <size_t N>
void put(char (&field)[N], const char *text)
{
    // The array reference gives N, so a text too long for the field is cut and still terminated.
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    std::snprintf(field, N, "%s", text);
}

time_t now() { return fake_settings.clock != 0 ? fake_settings.clock : time(nullptr); }

// the common rule: refill only a stale record, then mark it refreshed
bool begin_refill(int group, time_t &refreshed)
{
    // An age of exactly 30 seconds is still fresh and 31 is stale. A record whose time is still 0
    // counts as stale under any ordinary clock, so its first call fills it.
    if (!mib_record_stale(refreshed, now()))
        return false;
    // The caller sleeps here with whatever it holds; groups 8 and 17 take their lock before this
    // call, so their delay passes under the lock.
    if (fake_settings.delay_ms[group] > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fake_settings.delay_ms[group]));
    ++fake_refills[group];
    // The clock is read again after the delay, so the thirty seconds run from the end of a slow
    // refill. The caller must now write the whole record, since the next call within that time
    // returns false.
    refreshed = now();
    return true;
}

void fill_status(int group, SvrStatusRec *r)
{
    if (!begin_refill(group, r->refreshed))
        return;
    // Each number is derived from the group: group 6 gets pid 1006, uid 6, gid 7 and the counters
    // 601 to 604, so a getter wired to the wrong group or column shows up at once.
    r->pid = 1000 + group;
    r->uid = group;
    r->gid = group + 1;
    r->in_rpc_calls = group * 100 + 1;
    r->out_rpc_calls = group * 100 + 2;
    r->in_rpc_pkts = group * 100 + 3;
    r->out_rpc_pkts = group * 100 + 4;
    put(r->state, "Available");
    r->state_value = 2;
}

template <class Row>
Row *fresh_rows(RowTableHdr<Row> *t, int n)
{
    // Frees the rows of the previous refill, so pointers into them must not be kept across one. On
    // the first refill the pointer is still null, which free accepts.
    std::free(t->rows);
    // With n 0 one zeroed row is still allocated, and only row_count says that the table is empty.
    // Zeroing makes columns that the caller does not set read as 0 or empty text.
    t->rows = static_cast<Row *>(std::calloc(n > 0 ? n : 1, sizeof(Row)));
    t->row_count = n;
    return t->rows;
}

} // namespace

void fake_collectors_configure(const char *overrides)
{
    // This clears the clock too, so a test that wants a fixed time must set it after this call.
    std::memset(&fake_settings, 0, sizeof fake_settings);
    std::memset(fake_refills, 0, sizeof fake_refills);
    fake_exit_calls = 0;
    fake_settings.rows[5] = 3;
    fake_settings.rows[13] = 3;
    fake_settings.rows[14] = 2;
    fake_settings.rows[18] = 2;
    fake_settings.rows[21] = 1;
    // A null or empty text leaves the defaults. With "rows13=0,delay9=3000" the first round sets
    // rows[13] to 0, and the second fails the rows pattern and sets delay_ms[9] to 3000. If a
    // group is given twice, the later value wins.
    for (const char *p = overrides; p != nullptr && *p != '\0';) {
        int group = 0, value = 0, used = 0;
        // Both numbers must be read, and %n does not add to the count of 2. The range test keeps
        // the index inside the 22 entries, so "rows22=1" is passed over without a word.
        if (std::sscanf(p, "rows%d=%d%n", &group, &value, &used) == 2 && group > 0 && group < 22)
            fake_settings.rows[group] = value;
        else if (std::sscanf(p, "delay%d=%d%n", &group, &value, &used) == 2 && group > 0 && group < 22)
            fake_settings.delay_ms[group] = value;
        // Goes on after the next comma, or to the terminator, which ends the loop.
        const char *comma = std::strchr(p, ',');
        p = comma != nullptr ? comma + 1 : p + std::strlen(p);
    }
}

void fill_group1_info(void)
{
    put(Group1->manufacturer, "Vantor Corporation");
    put(Group1->product, "Vantor DCE for SOLARIS");
    put(Group1->version, "3.1.2");
    put(Group1->serial_number, "Not available");
    put(Group1->installation, "2026-12-01 fake");
    Group1->verify = 2;
    put(Group1->verify_string, "Verify is not supported");
}

void fill_group2_info(void)
{
    put(Group2->major_version, "3");
    put(Group2->minor_version, "1");
    put(Group2->revision, "0");
    put(Group2->build, "2");
    Group2->target_os = 4;
    put(Group2->language_edition, "English");
    // Group 1 has to be filled before this, or the code is copied as an empty text.
    put(Group2->identification_code, Group1->serial_number);
    put(Group2->target_os_string, "SOLARIS");
}

void fill_group3_info(void)
{
    Group3->start_time = now();
    put(Group3->subagt_name, "Vantor DCE SNMP Subagent");
    put(Group3->subagt_up_time, "Wed Dec 16 21:00:00 2026");
    // Copies the intervals in force at this moment; a later change of iPoll or iLogPoll does not
    // reach the record through this function until it runs again.
    Group3->heartbeat_interval = iPoll.load();
    Group3->binlog_interval = iLogPoll.load();
}

void fill_group4_info(void)
{
    MibSharedFieldsLock lock;
    put(Group4->host_name, "fakehost");
    put(Group4->cell_name, "fake.cell");
}

void fill_group5_info(SvrListHdr *list, int32_t flag)
{
    // Only flag 1 respects the age of the list; with any other value the list is refilled at once.
    if (flag == 1 && !mib_record_stale(list->refreshed, now()))
        return;
    ++fake_refills[5];
    static const struct {
        const char *name, *state, *process;
        int value;
    } servers[] = {{"DCE Host Server", "Available", "dced", 2},
                   {"Master Security Server", "Available", "secd", 2},
                   {"CDS Clerk", "Not running", "cdsclerk", 1}};
    int n = fake_settings.rows[5];
    // The rows are a fixed block of SVR_LIST_MAX_ROWS, so a larger setting is cut to fit.
    if (n > SVR_LIST_MAX_ROWS)
        n = SVR_LIST_MAX_ROWS;
    // Clears the whole block, so a list shorter than the last one leaves no old rows behind.
    std::memset(list->rows, 0, sizeof(SvrListRow) * SVR_LIST_MAX_ROWS);
    for (int i = 0; i < n; ++i) {
        SvrListRow &r = list->rows[i];
        // States and processes repeat every three rows, while names do so only for the first
        // three: row index 3 is "Password Strength Server (pwd3)" with the state of the first
        // entry.
        const auto &s = servers[i % 3];
        if (i < 3)
            put(r.svr_name, s.name);
        else
            std::snprintf(r.svr_name, sizeof r.svr_name, "Password Strength Server (pwd%d)", i);
        put(r.state, s.state);
        r.state_value = s.value;
        put(r.process_name, s.process);
        // Only a server with state value 2 gets a pid: index 1 has 201, and index 2, which is not
        // running, has 0.
        r.pid = s.value == 2 ? 200 + i : 0;
    }
    // An empty list is reported as one placeholder row with state value 3, so a search for the
    // first row still succeeds.
    if (n == 0) {
        put(list->rows[0].svr_name, "Not applicable");
        put(list->rows[0].state, "Not configured");
        list->rows[0].state_value = 3;
        n = 1;
    }
    list->row_count = n;
    list->refreshed = now();
}

void fill_group6_info(void) { fill_status(6, Group6); }
void fill_group7_info(void) { fill_status(7, Group7); }
void fill_group15_info(void) { fill_status(15, Group15); }
void fill_group20_info(void) { fill_status(20, Group20); }

void fill_group8_info(void)
{
    // Taken before the age is checked, so the check, the delay and the writes all happen under one
    // hold of the lock.
    MibSharedFieldsLock lock;
    SecSvrRec *r = Group8;
    if (!begin_refill(8, r->refreshed))
        return;
    r->role = 1;
    r->mode = 1;
    put(r->upd_time, "Wed Dec 16 20:59:00 2026");
    r->upd_seq = 4711;
    r->pid = 1008;
    r->in_rpc_calls = 801;
    r->out_rpc_calls = 802;
    r->in_rpc_pkts = 803;
    r->out_rpc_pkts = 804;
    put(r->state, "Available");
    r->state_value = 2;
    put(r->role_string, "Master");
    put(r->mode_string, "Service");
}

void fill_group9_info(void)
{
    CdsSvrRec *r = Group9;
    if (!begin_refill(9, r->refreshed))
        return;
    put(r->up_time, "Wed Dec 16 20:00:00 2026");
    r->child_upd_fails = 1;
    r->crucial_reps = 2;
    r->max_skew_time = 300;
    r->read_ops = 901;
    r->write_ops = 902;
    r->pid = 1009;
    put(r->state, "Available");
    r->state_value = 2;
}

void fill_group10_info(void)
{
    CdsAdvRec *r = Group10;
    if (!begin_refill(10, r->refreshed))
        return;
    put(r->up_time, "Wed Dec 16 20:00:01 2026");
    r->pid = 1010;
    put(r->state, "Available");
    r->state_value = 2;
}

void fill_group11_info(void)
{
    CdsClerksRec *r = Group11;
    if (!begin_refill(11, r->refreshed))
        return;
    r->auth_fails = 3;
    r->cache_hits = 1100;
    r->read_ops = 1101;
}

void fill_group12_info(void)
{
    // There is no age check, so each call counts as a refill. The row count is not set here; the
    // record already has its single row from create_instance.
    ++fake_refills[12];
    put(Group12->rows[0].user, "root");
    Group12->rows[0].pid = 1212;
    // Shows the text left by the last fill of group 10, or "Unavailable" while that group has not
    // been filled.
    put(Group12->rows[0].up_time, Group10->up_time[0] ? Group10->up_time : "Unavailable");
}

void fill_group13_info(void)
{
    if (!begin_refill(13, Group13->refreshed))
        return;
    int n = fake_settings.rows[13];
    // With n 0 the loop below does nothing, and the table stays empty and fresh for thirty
    // seconds.
    ClhRow *rows = fresh_rows(Group13, n);
    for (int i = 0; i < n; ++i) {
        std::snprintf(rows[i].ch_name, sizeof rows[i].ch_name, "/.../fake.cell/ch%d", i + 1);
        // Names count from 1 but values from 0: row 2 is ch2 with 1301 reads and 1311 writes.
        rows[i].read_ops = 1300 + i;
        rows[i].write_ops = 1310 + i;
    }
}

void fill_group14_info(void)
{
    if (!begin_refill(14, Group14->refreshed))
        return;
    int n = fake_settings.rows[14];
    CachedClhRow *rows = fresh_rows(Group14, n);
    for (int i = 0; i < n; ++i) {
        std::snprintf(rows[i].ch_name, sizeof rows[i].ch_name, "/.../fake.cell/cached%d", i + 1);
        put(rows[i].up_time, "Wed Dec 16 20:00:02 2026");
        // The base of 1400 keeps these values apart from the 1300s of group 13, whose rows have
        // similar names.
        rows[i].misc_ops = 1400 + i;
    }
}

void fill_group16_info(void)
{
    DtsEntityRec *r = Group16;
    if (!begin_refill(16, r->refreshed))
        return;
    put(r->curr_time, "2026-12-16-21:00:00.000+00:00I0.100");
    r->sync_cmpltd = 1601;
    put(r->global_to, "+0-00:00:15.000I-----");
    put(r->local_to, "+0-00:00:05.000I-----");
    r->pid = 1016;
    put(r->state, "Available");
    r->state_value = 2;
}

void fill_group17_info(void)
{
    MibSharedFieldsLock lock;
    DtsSvrRec *r = Group17;
    if (!begin_refill(17, r->refreshed))
        return;
    r->role = 1;
    r->courier_role = 3;
    r->diff_epochs = 1701;
    put(r->role_string, "Local");
    put(r->courier_role_string, "Noncourier");
}

void fill_group18_info(void)
{
    if (!begin_refill(18, Group18->refreshed))
        return;
    int n = fake_settings.rows[18];
    DtsKnownSvrRow *rows = fresh_rows(Group18, n);
    for (int i = 0; i < n; ++i) {
        std::snprintf(rows[i].svr_name, sizeof rows[i].svr_name, "/.../fake.cell/hosts/time%d", i + 1);
        put(rows[i].last_polled, "2026-12-16-20:59:00.000+00:00I-----");
        put(rows[i].last_obs_skew, "+0-00:00:00.010I-----");
        // Just the first row says TRUE, so a getter that answers from the wrong row can be
        // noticed.
        put(rows[i].used_in_last_sync, i == 0 ? "TRUE" : "FALSE");
        put(rows[i].last_obs_time, "2026-12-16-20:59:00.010+00:00I-----");
        rows[i].proto = 5;
        put(rows[i].proto_string, "RPC");
    }
}

void fill_group21_info(void)
{
    if (!begin_refill(21, Group21->refreshed))
        return;
    int n = fake_settings.rows[21];
    PwdStrengthRow *rows = fresh_rows(Group21, n);
    for (int i = 0; i < n; ++i) {
        // The remainder keeps the number to two digits at most; row 100 is named pwd_strengthd0.
        std::snprintf(rows[i].svr_name, sizeof rows[i].svr_name, "pwd_strengthd%d", (i + 1) % 100);
        rows[i].pid = 2100 + i;
        put(rows[i].state, "Available");
        rows[i].state_value = 2;
    }
}
