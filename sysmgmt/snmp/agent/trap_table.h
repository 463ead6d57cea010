// snmptrap.tbl, the agent's settings file: routing=, heartbeat=, binlog= and trace=
// lines, read case-blind; later lines win, unknown lines are left to the bin-log
// supplier.
#pragma once

#include <cstdint>
#include <cstdio>

struct TrapTableSettings {
    int32_t routing = 1;    // 1: serviceability events become traps
    int32_t heartbeat = -1; // server poll interval; -1: not given
    int32_t binlog = -1;    // bin-log poll interval; -1: not given
    int32_t trace = 0;
};

// One line as read (at most 254 bytes).
void read_trap_table_line(const char *line, TrapTableSettings &settings);
// Every line of the file; a longer line is taken in pieces of 254 bytes.
void read_trap_table(std::FILE *file, TrapTableSettings &settings);
