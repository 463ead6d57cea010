// Presence of the system commands behind the process probes; the listing runner.
#include "cellconf/system_commands.h"
#include "cellconf/cfg_popen.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/process_runner.h"

#include <cstring>
#include <string>

int PidsAndCountFirstTime = 1;
int PidsAndCountProcessFailure = 0;

namespace {

std::string last_component(std::string text)
{
    size_t slash = text.rfind('/');
    if (slash != std::string::npos)
        text.erase(0, slash + 1);
    return text;
}

} // namespace

unsigned CheckForSystemFunction(const char *name)
{
    if (!name || !*name)
        return 0;
    std::string command = "LC_ALL=C type " + ShellQuote(name);
    cfgPopen runner;
    FILE *out = runner.run(command.c_str());
    if (!out)
        return 0;
    char line[1024];
    const char *slash = nullptr;
    for (int i = 0; i < 2 && !slash && fgets(line, sizeof line, out); ++i)
        slash = std::strchr(line, '/');
    if (slash) {
        std::string found = last_component(slash);
        found.erase(found.find_last_not_of("\r\n") + 1);
        if (found == name)
            return 1;
    }
    PrintAndLog(command.c_str(), 2);
    std::string log = std::string(GetDCEPath()) + "/tmp/qrunning.log";
    RunShell("type " + ShellQuote(name) + " > " + ShellQuote(log) + " 2>&1", RunOptions{}, nullptr);
    AppendFileToLog(log.c_str());
    EraseFile(log.c_str(), 0, 0);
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
