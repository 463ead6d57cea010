// One heartbeat's comparison of the previous and the current server list: which rows
// changed state, and the trap each change calls for.
#pragma once

#include <cellmib/mib_records.h>

#include <vector>

enum StateChange { kBecameAvailable = 1, kStoppedRunning = 2, kNoLongerConfigured = 3 };

struct StateChangeTrap {
    SvrListHdr *list; // the list whose row the trap names
    int row;          // 0-based
    int kind;         // a StateChange
    int line;         // the source line of the rule that raised it
};

// Compares previous with current and returns the traps in the order they are sent.
// Rows that take part are marked; a server that left the list is set to "Not
// configured" in previous, a server new in the list is set to its state in current.
std::vector<StateChangeTrap> compare_server_lists(SvrListHdr *previous, SvrListHdr *current);
