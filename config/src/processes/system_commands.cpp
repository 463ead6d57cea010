// Presence of the system commands behind the process probes; the listing runner.
#include "cellconf/system_commands.h"
#include "cellconf/cfg_popen.h"
#include "cellconf/messages.h"
#include "cellconf/process_runner.h"

#include "common/process_runner.h"

#include <cstdlib>
#include <cstring>
#include <string>

int PidsAndCountFirstTime = 1;
int PidsAndCountProcessFailure = 0;

unsigned CheckForSystemFunction(const char *name)
{
    if (!name || !*name)
        return 0;
    // Looked up along PATH as the shell's "type" would, without a shell and without a
    // work file: the program runner's own search. A name holding '/' is not a command
    // name, so it is not found (as the last component of type's answer never equals it).
    std::string found;
    if (!std::strchr(name, '/'))
        found = dcehost::find_program(name);
    if (!found.empty())
        return 1;
    std::string lookup = "LC_ALL=C type " + ShellQuote(name);
    PrintAndLog(lookup.c_str(), 2);
    const char *path = std::getenv("PATH");
    std::string answer = std::string(name) + ": not found (PATH=" + (path ? path : "") + ")";
    PrintAndLog(answer.c_str(), 2);
    PutMsg(103, name, EndMsg);
    PutMsg(15, EndMsg);
    return 0;
}

unsigned CheckForSystemFunctions(void)
{
    if (PidsAndCountProcessFailure)
        return 103;
    if (!PidsAndCountFirstTime)
        return 0;
    PidsAndCountFirstTime = 0;
    for (const char *name : {"ps", "grep", "cut"}) {
        if (!CheckForSystemFunction(name)) {
            PidsAndCountProcessFailure = 1;
            return 103;
        }
    }
    return 0;
}

unsigned RunPsCommand(const char *command, FILE **stream, cfgPopen *runner)
{
    *stream = nullptr;
    if (!command || !*command)
        return 1;
    *stream = runner->run(command);
    if (*stream)
        return 0;
    if (runner->error_text) {
        PrintAndLog(command, 3);
        PrintAndLog(runner->error_text, 3);
    }
    PutMsg(92, "ps", EndMsg);
    return 92;
}
