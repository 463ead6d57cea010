// Comparing one heartbeat's server list with the previous one: the state-change traps.
#include "server_compare.h"

#include <cstdio>
#include <cstring>

namespace {

bool is(const char *field, const char *text) { return std::strcmp(field, text) == 0; }

bool takes_part(const SvrListRow &r)
{
    return !is(r.state, "Not applicable") && !is(r.svr_name, "Not applicable") && !is(r.svr_name, "Unavailable");
}

bool same_server(const SvrListRow &p, const SvrListRow &c)
{
    // the time service's row keeps its identity through a change of role
    return (std::strncmp(p.svr_name, "DTS", 3) == 0 && std::strncmp(c.svr_name, "DTS", 3) == 0) ||
           is(p.svr_name, c.svr_name);
}

// was and now are state values: 1 not running, 2 available, anything else not configured. From 1
// to 2 gives kBecameAvailable, from 2 to 1 kStoppedRunning; 0 means no trap.
int kind_for(int was, int now)
{
    if (was == 1)
        return now == 1 ? 0 : now == 2 ? kBecameAvailable : kNoLongerConfigured;
    if (was == 2)
        return now == 1 ? kStoppedRunning : now == 2 ? 0 : kNoLongerConfigured;
    return now == 1 ? kStoppedRunning : now == 2 ? kBecameAvailable : 0;
}

int rows_of(const SvrListHdr *l)
{
    return l->row_count < 0 ? 0 : l->row_count > SVR_LIST_MAX_ROWS ? SVR_LIST_MAX_ROWS : l->row_count;
}

template <std::size_t N>
void put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

} // namespace

// The first pass pairs rows and marks those dealt with; the two passes after it treat unmarked
// rows as servers gone from P or new in C. A trap holds a list pointer and a row index, so both
// lists must outlive the result.
std::vector<StateChangeTrap> compare_server_lists(SvrListHdr *P, SvrListHdr *C)
{
    std::vector<StateChangeTrap> traps;
    int np = rows_of(P), nc = rows_of(C);
    if (np == nc && np >= 1) {
        bool same = true;
        // Process ids are not compared, so a restart under a new id with the same state ends here,
        // marks untouched.
        for (int i = 0; i < np && same; ++i)
            same = is(P->rows[i].svr_name, C->rows[i].svr_name) && P->rows[i].state_value == C->rows[i].state_value;
        if (same)
            return traps;
    }
    // Marks left from an earlier comparison would hide rows from the passes below.
    for (int i = 0; i < np; ++i)
        P->rows[i].mark = 0;
    for (int i = 0; i < nc; ++i)
        C->rows[i].mark = 0;
    for (int i = 0; i < np; ++i) {
        SvrListRow &p = P->rows[i];
        if (!takes_part(p))
            continue;
        // The loop does not stop at the first match: a further row with the same name is marked in
        // the last branch and so is not taken for a new server.
        for (int j = 0; j < nc; ++j) {
            SvrListRow &c = C->rows[j];
            if (!takes_part(c) || !same_server(p, c))
                continue;
            bool free_pair = p.mark == 0 && c.mark == 0;
            // Equal ids leave the decision to the state values; with unequal ids the next two
            // branches go by the ids alone: 300 to 0 is stopped, 0 to 812 available.
            if (p.pid == c.pid && free_pair) {
                p.mark = c.mark = 1;
                if (int kind = kind_for(p.state_value, c.state_value))
                    traps.push_back({C, j, kind, __LINE__});
            } else if (c.pid < 1 && p.pid > 0 && free_pair) {
                p.mark = c.mark = 1;
                traps.push_back({C, j, kStoppedRunning, __LINE__});
            } else if (c.pid > 0 && p.pid < 1 && free_pair) {
                p.mark = c.mark = 1;
                traps.push_back({C, j, kBecameAvailable, __LINE__});
            } else {
                // among others a server restarted under a new process id
                p.mark = c.mark = 1;
            }
        }
    }
    for (int i = 0; i < np; ++i) {
        SvrListRow &p = P->rows[i];
        if (p.mark != 0 || is(p.state, "Not applicable") || is(p.svr_name, "Not applicable"))
            continue;
        p.mark = 1;
        // C has no row for this server, so the trap names the one in P, which is changed to show
        // the new state.
        p.state_value = 3;
        put(p.state, "Not configured");
        traps.push_back({P, i, kNoLongerConfigured, __LINE__});
    }
    for (int j = 0; j < nc; ++j) {
        SvrListRow &c = C->rows[j];
        if (c.mark != 0 || is(c.state, "Not applicable") || is(c.svr_name, "Not applicable"))
            continue;
        c.mark = 1;
        // With no earlier row to compare, the process id alone decides the state.
        if (c.pid < 1) {
            c.state_value = 1;
            put(c.state, "Not running");
            traps.push_back({C, j, kStoppedRunning, __LINE__});
        } else {
            c.state_value = 2;
            put(c.state, "Available");
            traps.push_back({C, j, kBecameAvailable, __LINE__});
        }
    }
    return traps;
}
