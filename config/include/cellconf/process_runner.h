/* The one way the suite runs a command: an argument vector, fork and exec.
 *
 * The shell form (RunShell) is for commands that need a shell (pipes, redirections);
 * every word inserted into such a command must pass through ShellQuote. The child
 * does nothing between fork and exec but async-signal-safe calls, so these are safe
 * to call from a threaded process. */
#ifndef CELLCONF_PROCESS_RUNNER_H
#define CELLCONF_PROCESS_RUNNER_H

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

/* A single-quoted shell word that the shell takes literally, whatever `word` holds. */
std::string ShellQuote(std::string_view word);

struct RunOptions {
    static constexpr int kInherit = -1;
    static constexpr int kDevNull = -2;
    int stdin_fd = kInherit; /* or an open descriptor, or kDevNull */
    int stdout_fd = kInherit;
    int stderr_fd = kInherit;
    bool wait = true; /* false: return once the program runs, with its pid */
};

struct RunResult {
    pid_t pid = -1;
    int status = 0; /* waitpid status when waited for */
};

/* Runs argv[0] (searched in PATH when it holds no "/") with the arguments argv.
 * Returns 0 once the program was executed (and, with wait, has ended), or the
 * errno that kept it from starting (fork, the program lookup, or exec itself). */
int RunProgram(const std::vector<std::string> &argv, const RunOptions &options, RunResult *result);

/* Runs `command` with /bin/sh -c; same result as RunProgram. */
int RunShell(const std::string &command, const RunOptions &options, RunResult *result);

/* Exit code of a waited-for program: its exit status, 128 + signal when killed. */
int ExitCodeOf(const RunResult &result);

#endif
