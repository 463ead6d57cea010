// The one way the suite runs a program: an argument vector, fork and exec.
//
// The program is looked up in PATH before the fork, so the child allocates nothing and
// makes only async-signal-safe calls (safe in a threaded process). An exec that fails
// sends its errno back through a close-on-exec pipe, so a program that cannot start is
// told apart from one that ran and exited 127.
//
// Besides standard input, output and error the program receives what it inherits (every
// descriptor opened without close-on-exec) unless close_other_fds is set, and the
// descriptors keep_fds names.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dcehost {

struct RunOptions {
    static constexpr int kInherit = -1;
    static constexpr int kDevNull = -2;
    int stdin_fd = kInherit; // or an open descriptor, or kDevNull
    int stdout_fd = kInherit;
    int stderr_fd = kInherit;
    bool wait = true;           // false: return once the program runs, with its pid
    char *const *env = nullptr; // the program's environment; null: this process's own
    // directory the program starts in; empty: the caller's
    std::string working_directory;
    // descriptors from 3 up the program receives under their own numbers; the caller may
    // open them close-on-exec, which is cleared in the child alone
    std::vector<int> keep_fds;
    // true: every other descriptor from 3 up is closed at exec, close-on-exec or not (a
    // daemon's child inherits none of its parent's logs and sockets)
    bool close_other_fds = false;
    // the file executed, as named (no PATH look-up), when it is not argv[0]
    std::string executable;
    // the user the program runs as (real, effective and saved ids, and these supplementary
    // groups); -1: this process's. The working directory is entered as that user.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;
};

struct RunResult {
    pid_t pid = -1;
    int status = 0; // waitpid status when waited for
};

enum class PathSearch {
    all_entries,   // empty and relative PATH entries too (an empty one is ".")
    absolute_only, // only entries that start with "/"
};

// The executable regular file `name` names: itself when it holds a "/", else the first
// in PATH ("/usr/bin:/bin" when PATH is unset). Empty when there is none.
std::string find_program(const std::string &name, PathSearch search = PathSearch::all_entries);

// Runs options.executable, or else argv[0] (looked up as find_program does when it holds
// no "/"), with the arguments argv. Returns 0 once the program was executed (and, with wait, has
// ended), or the errno that kept it from starting (the lookup, fork, or exec).
int run_program(const std::vector<std::string> &argv, const RunOptions &options, RunResult *result,
                PathSearch search = PathSearch::all_entries);

// Exit code of a waited-for program: its exit status, 128 + signal when killed.
int exit_code_of(const RunResult &result);

} // namespace dcehost
