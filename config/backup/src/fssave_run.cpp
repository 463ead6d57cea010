// Handing the DFS operations to the outside program fssave, started without a shell.
#include "cmdline.h"
#include "handlers.h"
#include "messages.h"
#include "paths.h"

#include <common/process_runner.h>

#include <cstdio>
#include <string>

// Finds fssave, starts it with this run's own arguments and puts a heading and a closing line
// around its output. RunFssave settles the full path and has the argument vector built, then
// RunProgram runs it and reports a non-zero status with the command line. The framing lines can go
// to standard error, which leaves standard output to the program's own data. Each message is
// printed before the next lookup, because the shared msgData object frees the previous text.
int RunProgram(const char *name, const std::vector<std::string> &args, bool frame_on_stderr)
{
    FILE *frame = frame_on_stderr ? stderr : stdout;
    msgData md;
    std::fputs(md.GetMessage(bak_program_output, name), frame);
    // What stays in the stdio buffer could otherwise appear after the child's output, so both
    // streams are emptied before it starts.
    std::fflush(frame);
    std::fflush(stderr);
    // a program that cannot start reads as exit status 127, with the reason
    dcehost::RunResult run;
    int saved = dcehost::run_program(args, {}, &run, dcehost::PathSearch::absolute_only);
    // The child's own status counts only when the run succeeded. On an error, 127 means that a
    // process had been created and -1 that there was none.
    int status = saved == 0 ? dcehost::exit_code_of(run) : run.pid > 0 ? 127 : -1;
    std::fputs(md.GetMessage(bak_program_end, name), frame);
    std::fflush(frame);
    if (status != 0) {
        // Joined with blanks for the message only; the child received the arguments as separate
        // strings.
        std::string line;
        for (const auto &a : args)
            line += (line.empty() ? "" : " ") + a;
        std::fputs(md.GetMessage(bak_program_failed, name, status, saved), stderr);
        std::fputs(md.GetMessage(bak_program_command, name, line.c_str()), stderr);
        std::fflush(stderr);
    }
    return status;
}

// Looks beside this command first, then in the two fixed places, and searches further only when
// none of them has the file.
int RunFssave(bool frame_on_stderr)
{
    std::string calling = cmdLine->getCallingPath();
    std::string found;
    for (const std::string &c :
         {calling + "fssave", std::string("/usr/bin/fssave"), std::string("/opt/dcelocal/bin/fssave")})
        if (CheckForFile(c.c_str())) {
            found = c;
            break;
        }
    if (found.empty())
        found = dcehost::find_program("fssave", dcehost::PathSearch::absolute_only);
    if (found.empty()) {
        msgData md;
        // The calling path ends in "/", which is cut for display: "/opt/x/" is shown as "/opt/x".
        std::string dirs = calling.substr(0, calling.size() - 1) + ", /opt/dcelocal/bin";
        std::fputs(md.GetMessage(bak_program_not_found, "fssave", dirs.c_str(), "/usr/bin"), stderr);
        return static_cast<int>(bak_program_not_found);
    }
    return RunProgram("fssave", cmdLine->createCmdLine(found), frame_on_stderr);
}
