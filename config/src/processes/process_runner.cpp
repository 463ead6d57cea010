// Running programs: libcellconf's calls over the suite's process runner, and shell quoting.
#include "cellconf/process_runner.h"

#include "common/process_runner.h"

#include <cstring>

extern char **environ;

std::string ShellQuote(std::string_view word)
{
    std::string out;
    out.reserve(word.size() + 2);
    out += '\'';
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

namespace {

// Variables that carry a secret into this process for its own use only: no program
// it starts inherits them.
const char *const kPrivateVariables[] = {"cell_admin_pw"};

bool is_private(const char *entry)
{
    for (const char *name : kPrivateVariables) {
        size_t n = std::strlen(name);
        if (std::strncmp(entry, name, n) == 0 && entry[n] == '=')
            return true;
    }
    return false;
}

// This process's environment without the private variables (pointers into environ,
// taken before the fork so the child allocates nothing).
std::vector<char *> started_environment()
{
    std::vector<char *> env;
    for (char **e = environ; e && *e; ++e)
        if (!is_private(*e))
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

dcehost::RunOptions common_options(const RunOptions &o)
{
    dcehost::RunOptions c;
    c.stdin_fd = o.stdin_fd;
    c.stdout_fd = o.stdout_fd;
    c.stderr_fd = o.stderr_fd;
    c.wait = o.wait;
    return c;
}

} // namespace

int RunProgram(const std::vector<std::string> &args, const RunOptions &options, RunResult *result)
{
    dcehost::RunResult r;
    std::vector<char *> env = started_environment();
    dcehost::RunOptions o = common_options(options);
    o.env = env.data();
    int err = dcehost::run_program(args, o, &r);
    if (result) {
        result->pid = r.pid;
        result->status = r.status;
    }
    return err;
}

int RunShell(const std::string &command, const RunOptions &options, RunResult *result)
{
    return RunProgram({"/bin/sh", "-c", command}, options, result);
}

int ExitCodeOf(const RunResult &result)
{
    dcehost::RunResult r;
    r.status = result.status;
    return dcehost::exit_code_of(r);
}
