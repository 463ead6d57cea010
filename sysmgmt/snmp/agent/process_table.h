// The host's process table, read from /proc without running a program: one line per
// process, its id and its command line (the arguments joined by blanks; "[name]" for a
// process without arguments, as ps shows kernel threads).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The user a process runs as: its real and effective user ids when they are one id,
// else kNoUser (a set-user-id program started by someone else runs as nobody here).
constexpr uid_t kNoUser = static_cast<uid_t>(-1);

struct ProcessLine {
    pid_t pid;
    std::string command;
    uid_t user = 0;
};

std::vector<ProcessLine> list_processes(const char *proc_root = "/proc");

// Whether a line may stand for a server configured to run as `configured` (kNoUser:
// none configured): only processes of root or of that user count, so that another
// user's process named like a server never makes it look running.
bool runs_as_server(const ProcessLine &line, uid_t configured);

// The process id the listing gives for `name`: lines holding "grep" and lines of
// processes that do not run as root or as `configured` (runs_as_server) are passed over;
// among the lines whose command holds `name`, the last one wins. A line whose word at
// the first occurrence of `name` (up to the next blank) is the agent's own program name
// stands for an agent: the first only records its id and gives 0; a later one with
// another id ends the search with that id (a second agent). 0 when none.
pid_t find_process_pid(const std::vector<ProcessLine> &lines, const std::string &name, uid_t configured = kNoUser,
                       const std::string &agent_name = "cellmibd");
