// The fault table: tests make any stand-in call fail or hang.
// Fixture record: fault <call-name> <all | n> <status 0x........> <delay-seconds>
// "n" hits only the n-th call of that name in each process (counting from 1); the
// delay is waited out (in scaled suite time) before the call fails, or, with status 0,
// before it goes on normally.
#pragma once

#include <cell/store.h>

namespace cell {

struct FaultRow {
    std::string call;
    long long which = 0; // 0: every call
    unsigned status = 0;
    double delay = 0;
};

std::vector<FaultRow> fault_list(Store &s, std::string &err);

// The fault table's generation: a 64-bit word in the file <store>-faultgen, raised after
// every committed change of the table and whenever a store is opened for creation, so
// that a process can keep its copy of the table until the word moves (one memory read
// per call instead of looking at the store's files).
std::string fault_generation_path(const std::string &store_path);
void raise_fault_generation(const std::string &store_path);

} // namespace cell
