// The registry's replicas and the foreign cells it knows, in the cell store.
// Fixture records:
//   replica <name> <master | replica> <state> <last-update> <update-seqno> <address | ->
//   cell <global cell name>
// <name> is the replica's name within its cell ("/subsys/dce/sec/<host>"); <state> is the
// replica state number (4 in service, 7 in maintenance, ...); <last-update> is seconds
// since the epoch; <address> is the host address that string bindings to it name.
// Without replica records the cell's registry is one master in service.
#pragma once

#include <cell/store.h>

namespace cell {

struct ReplicaRow {
    long long seq = 0;
    std::string name;
    bool master = false;
    long long state = 0, last_update = 0, seqno = 0;
    std::string address; // "" for none
};

std::vector<ReplicaRow> replica_list(Store &s, std::string &err);
// The replica states in which a replica answers.
bool replica_serving(long long state);

// Foreign cells ("/.../<name>") in the order they were added.
std::vector<std::string> foreign_cells(Store &s, std::string &err);

} // namespace cell
