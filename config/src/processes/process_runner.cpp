// Running programs: libcellconf's calls over the suite's process runner, and shell quoting.
#include "cellconf/process_runner.h"

#include "common/process_runner.h"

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
    int err = dcehost::run_program(args, common_options(options), &r);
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
