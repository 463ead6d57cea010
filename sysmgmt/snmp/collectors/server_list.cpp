// Group 5, the configured-server table, and the heartbeat's snapshots: one row per
// server cfg.dat names, marked available when its process runs.
#include "process_table.h"
#include "server_status.h"

#include <cellmib/agent_core.h>
#include <cellmib/collectors.h>
#include <dce/dce_clock.h>
#include <dce/dced.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// N is deduced from the array, so the text is cut to fit the field and ends in a NUL; a plain
// pointer does not compile.
template <size_t N>
void put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// One cfg.dat keyword and the row it leads to. An entry with a process but a null display gets its
// text when the row is made: from the server's role for secd and dtsd, from dced's entries for the
// password strength servers.
struct Keyword {
    const char *key;
    const char *process; // null: the line adds no row
    const char *display;
};

// Tried in this order on each line; the first found anywhere in the line decides.
const Keyword kKeywords[] = {
    {"snmp ", nullptr, nullptr},
    {"dced:rpc ", "dced", "DCE Host Server"},
    {"dced:sec_cl ", nullptr, nullptr},
    {"cdsd ", "cdsd", "CDS Server"},
    {"cdsadv ", "cdsadv", "CDS Advertiser"},
    {"cdsclerk ", "cdsclerk", "CDS Clerk"},
    {"gdad ", "gdad", "GDA Server"},
    {"emsd ", "emsd", "EMS Server"},
    {"auditd ", "auditd", "Audit Server"},
    {"secd ", "secd", nullptr},
    {"dtsd ", "dtsd", nullptr},
    {"dfsd ", "dfsd", "DFS Client"},
    {"nsid ", "nsid", "NSI Gateway"},
    {"dceunixd ", "dceunixd", "Integrated Login"},
    {"dcecm ", nullptr, nullptr},
    {"pwd_strengthd:", "pwd_strengthd:", nullptr},
};

// Only looks at the next free row, or gives null when the table is full. The caller must raise
// row_count after filling it, or the next call returns the same row and overwrites it.
SvrListRow *next_row(SvrListHdr *list)
{
    return list->row_count < SVR_LIST_MAX_ROWS ? &list->rows[list->row_count] : nullptr;
}

// Clears the row first, so no process id of an earlier poll survives. Each row starts as "Not
// running", state 1, and get_list_data raises it to 2 when it finds the process.
void fill_row(SvrListRow *row, const char *display, const char *process, int32_t pwd_strength)
{
    std::memset(row, 0, sizeof *row);
    put(row->svr_name, display);
    put(row->process_name, process);
    put(row->state, "Not running");
    row->state_value = 1;
    row->pwd_strength = pwd_strength;
}

const char *security_server_name()
{
    int32_t pid = 0;
    get_process_pid("secd", &pid);
    // Asked only while secd runs; otherwise the role already in group 8 picks the name, and a role
    // other than 1 or 2 gives the general one.
    if (pid > 0) {
        unsigned32 st;
        GetSecRgyInfo(&st); // refreshes group 8's replica fields
    }
    MibSharedFieldsLock lock;
    return Group8->role == 1   ? "Master Security Server"
           : Group8->role == 2 ? "Replica Security Server"
                               : "Security Server";
}

// Asks a running dtsd for its server type (stored as group 17's role); when dtsd does not
// run, the role left in group 17 decides.
const char *time_server_name()
{
    bool answered = false;
    int32_t role = dts_server_type_for_list(&answered);
    // Without an answer the role is not used, and the name covers both kinds.
    if (!answered)
        return "DTS Server/Clerk";
    switch (role) {
    case 1:
        return "DTS Local Server";
    case 2:
        return "DTS Global Server";
    case 3:
        return "DTS Server";
    case 4:
        return "DTS Clerk";
    default:
        agent_trace("Using \"DTS Server/Clerk\" for role=%d!!!\n", role);
        return "DTS Server/Clerk";
    }
}

// The password strength servers dced knows; false when dced could not be asked.
bool add_strength_servers(SvrListHdr *list, bool &found)
{
    // Starts as null so that the failure path can tell whether there is a handle to free.
    dced_binding_handle_t h = nullptr;
    error_status_t st;
    dced_binding_create(reinterpret_cast<dced_string_t>(const_cast<char *>("srvrconf")), dced_c_binding_syntax_default,
                        &h, &st);
    if (st != error_status_ok) {
        error_status_t ignored;
        if (h != nullptr)
            dced_binding_free(h, &ignored);
        agent_trace("dced_binding_create: status = %d!!!\n", static_cast<int>(st));
        return false;
    }
    dced_entry_list_t entries{0, nullptr};
    dced_list_get(h, &entries, &st);
    // Tracks whether the whole listing could be read. One failed read makes the result false, and
    // the caller then drops the rows added so far.
    bool ok = st == error_status_ok;
    for (unsigned32 i = 0; ok && i < entries.count; ++i) {
        void *data = nullptr;
        dced_object_read(h, &entries.list[i].id, &data, &st);
        if (st != error_status_ok) {
            ok = false;
            break;
        }
        const server_t *s = static_cast<const server_t *>(data);
        const char *name = s ? reinterpret_cast<const char *>(s->name) : nullptr;
        const char *entry = s ? reinterpret_cast<const char *>(s->entryname) : nullptr;
        // Both names must be present and non-empty before they are compared, and the entry named
        // pwsync is passed over.
        if (name && entry && *name && *entry && std::strcmp(name, "pwsync") != 0) {
            char expect[256];
            std::snprintf(expect, sizeof expect, "/.:/subsys/dce/pwd_mgmt/%s", name);
            SvrListRow *row = next_row(list);
            // A server counts as a password strength server only if its entry name is the fixed
            // directory plus its own name: "pws1" needs "/.:/subsys/dce/pwd_mgmt/pws1". Other
            // servers that dced lists are skipped.
            if (std::strcmp(entry, expect) == 0 && row != nullptr) {
                char display[128];
                std::snprintf(display, sizeof display, "Password Strength Server (%s)", name);
                fill_row(row, display, name, 1);
                ++list->row_count;
                found = true;
            }
        }
        error_status_t ignored;
        dced_objects_release(h, 1, data, &ignored);
    }
    error_status_t ignored;
    // A listing that failed without giving a list leaves only the binding to free. A failed read
    // inside the loop still has a list, so it goes on to release that as well and returns false
    // through ok.
    if (st != error_status_ok && entries.list == nullptr) {
        dced_binding_free(h, &ignored);
        return false;
    }
    dced_list_release(h, &entries, &ignored);
    dced_binding_free(h, &ignored);
    return ok;
}

// Rows from cfg.dat, all "Not running"; false (rows kept) when it cannot be read.
void set_configured_servers(SvrListHdr *list)
{
    std::string path = agent_dce_path() + "/etc/cfg.dat";
    // The "e" opens the file close-on-exec, so that programs started by the agent do not inherit
    // it.
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        agent_trace("fopen failed use previous current data!\n");
        return;
    }
    // Cleared only once the file is open, because the rows of the last poll must outlive a failed
    // open.
    list->row_count = 0;
    list->refreshed = 0;
    std::memset(list->rows, 0, sizeof(SvrListRow) * SVR_LIST_MAX_ROWS);
    bool strength_listed = false;
    char line[254];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The length includes the newline, so a line such as "ab" counts 3 and is skipped.
        if (std::strlen(line) < 4)
            continue;
        const Keyword *k = nullptr;
        // The order of the table matters for a line that holds several keywords: the earliest
        // table entry wins, not the leftmost word. The trailing space in most keys keeps a longer
        // word with the same beginning from matching.
        for (const Keyword &kw : kKeywords)
            if (std::strstr(line, kw.key) != nullptr) {
                k = &kw;
                break;
            }
        if (k == nullptr || k->process == nullptr)
            continue;
        if (std::strcmp(k->key, "pwd_strengthd:") != 0) {
            SvrListRow *row = next_row(list);
            if (row == nullptr)
                continue; // no room: the rest is dropped
            const char *display = k->display;
            if (std::strcmp(k->process, "secd") == 0)
                display = security_server_name();
            else if (std::strcmp(k->process, "dtsd") == 0)
                display = time_server_name();
            fill_row(row, display, k->process, 0);
            ++list->row_count;
            continue;
        }
        // Once dced has named the strength servers, further lines of this kind add nothing, since
        // one listing covers them all.
        if (strength_listed)
            continue;
        // Remembered so that rows from a listing that broke off halfway can be dropped. With 5
        // rows before and 2 added, the count goes back to 5 and the earlier servers are used
        // instead.
        int32_t before = list->row_count;
        bool found = false;
        if (!add_strength_servers(list, found)) {
            // dced could not say: keep the strength servers the last poll knew
            list->row_count = before;
            for (int i = 0; i < Group5_Previous->row_count && i < SVR_LIST_MAX_ROWS; ++i) {
                const SvrListRow &p = Group5_Previous->rows[i];
                SvrListRow *row = next_row(list);
                if (p.pwd_strength != 1 || row == nullptr)
                    continue;
                // Only the names are carried over; the row starts as "Not running" again and
                // get_list_data decides its state afresh.
                fill_row(row, p.svr_name, p.process_name, 1);
                ++list->row_count;
            }
        } else if (!found) {
            // dced answered but knew no such server, so one general row stands for the configured
            // line, if there is room.
            if (SvrListRow *row = next_row(list)) {
                fill_row(row, "Password Strength Server (pwd_strengthd:)", "pwd_strengthd:", 1);
                ++list->row_count;
            }
        }
        strength_listed = found;
    }
    std::fclose(f);
}

// Marks the rows whose process runs, from one process listing.
void get_list_data(SvrListHdr *list)
{
    // The users and the process listing are each read once, so every row is judged against the
    // same snapshot.
    std::map<std::string, uid_t> users = configured_server_users();
    for (const ProcessLine &l : list_processes()) {
        // The command line of a grep for a server contains that server's name and would pass for
        // the server itself.
        if (l.command.find("grep") != std::string::npos)
            continue;
        for (int i = 0; i < list->row_count; ++i) {
            SvrListRow &r = list->rows[i];
            // An empty name is found in every command, so a row without a process, such as the
            // "Not applicable" placeholder, must be skipped.
            if (r.process_name[0] == '\0' || l.command.find(r.process_name) == std::string::npos)
                continue;
            auto configured = users.find(r.process_name);
            // A matching name is not enough: the process must also pass as the server under its
            // configured user, or under kNoUser when none is configured. If it does not, the later
            // rows are still tried.
            if (!runs_as_server(l, configured == users.end() ? kNoUser : configured->second))
                continue;
            put(r.state, "Available");
            r.state_value = 2;
            r.pid = static_cast<int32_t>(l.pid);
            // A process marks at most one row, the first that fits. If several processes fit the
            // same row, the last one listed gives its process id.
            break;
        }
    }
}

} // namespace

// With flag 1 a list that is still fresh is left alone; with another value it is rebuilt whatever
// its age.
void fill_group5_info(SvrListHdr *list, int32_t flag)
{
    if (flag == 1 && !mib_record_stale(list->refreshed, dce_clock_time()))
        return;
    agent_lock(&gp5mutex, __LINE__, __FILE__);
    // Must come before get_list_data, which only marks rows that already exist and adds none.
    set_configured_servers(list);
    get_list_data(list);
    agent_unlock(&gp5mutex, __LINE__, __FILE__);
    // The table keeps at least one row: with no configured server it holds a placeholder with
    // state 3 and no process name.
    if (list->row_count == 0) {
        std::memset(list->rows, 0, sizeof(SvrListRow) * SVR_LIST_MAX_ROWS);
        list->row_count = 1;
        put(list->rows[0].svr_name, "Not applicable");
        put(list->rows[0].state, "Not configured");
        list->rows[0].state_value = 3;
    }
    list->refreshed = dce_clock_time();
}
