// Starting a daemon in the background and waiting until the listing shows it.
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/messages.h"
#include "cellconf/process_runner.h"
#include "cellconf/shell_words.h"
#include "text/format_text.h"

#include <string>
#include <vector>

namespace {

// what a shell answers to text it cannot parse: exit status 2
constexpr int kShellSyntaxStatus = 2 << 8;

} // namespace

extern "C" int RunProgram(const char *command)
{
    const char *text = command ? command : "";
    RunResult result;
    if (int err = RunShell(text, RunOptions{}, &result)) {
        PutMsg(101, text, -1, err, EndMsg);
        return 101;
    }
    if (result.status == 0)
        return 0;
    PutMsg(102, text, result.status, EndMsg);
    return 102;
}

unsigned StartDaemon(const char *program, const char *arguments, const char *tail, int logCommand)
{
    if (!program || !*program)
        return 1;
    if (!tail)
        tail = "";
    // the configured arguments reach the daemon word by word and are never shell text
    std::vector<std::string> words;
    if (!SplitShellWords(arguments, &words)) {
        std::string shown = FormatText(*tail ? "%s %s %s &" : "%s %s%s &", program, arguments ? arguments : "", tail);
        PutMsg(102, shown.c_str(), kShellSyntaxStatus, EndMsg);
        return 102;
    }
    std::string command = ShellQuote(program);
    for (const std::string &word : words)
        command += " " + ShellQuote(word);
    // the caller's tail (its redirections) belongs to the daemon, not to an empty
    // command after it: otherwise the daemon keeps the caller's output streams
    if (*tail) {
        command += " ";
        command += tail;
    }
    command += " &";
    if (logCommand == 1)
        PrintAndLog((command + "\n").c_str(), MSG_LOG);
    if (int rc = RunProgram(command.c_str()))
        return static_cast<unsigned>(rc);
    return WaitDaemon(program, 1, 1);
}
