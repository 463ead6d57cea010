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
    long long which = 0;   // 0: every call
    unsigned status = 0;
    double delay = 0;
};

std::vector<FaultRow> fault_list(Store &s, std::string &err);

} // namespace cell
