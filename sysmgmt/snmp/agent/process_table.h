// The host's process table, read from /proc without running a program: one line per
// process, its id and its command line (the arguments joined by blanks; "[name]" for a
// process without arguments, as ps shows kernel threads).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessLine {
    pid_t pid;
    std::string command;
};

std::vector<ProcessLine> list_processes(const char *proc_root = "/proc");

// The process id the listing gives for `name`: lines holding "grep" are passed over;
// among the lines whose command holds `name`, the last one wins. A line whose word at
// the first occurrence of `name` (up to the next blank) is the agent's own program name
// stands for an agent: the first only records its id and gives 0; a later one with
// another id ends the search with that id (a second agent). 0 when none.
pid_t find_process_pid(const std::vector<ProcessLine> &lines, const std::string &name,
                       const std::string &agent_name = "cellmibd");
