// Parsing the process listing behind the daemon probes.
#include "process_listing.h"

#include "cellconf/daemon_probes.h"
#include "cellconf/cfg_popen.h"
#include "cellconf/process_runner.h"
#include "cellconf/system_commands.h"

#include <cstring>

namespace process_listing {

// Builds the ps pipeline, splits its output into pid and command pairs, and answers from them
// whether a daemon runs. Snapshot::Take fills the entries once through cfgPopen and NextEntry, and
// State then searches them without starting anything. Take must come first: its error is kept, and
// State reports every name as absent while it is set.
std::string ListingCommand(const char *name)
{
    std::string command = "ps -e -o \"pid args\" | cut -c1-" + std::to_string(kListingWidth);
    // a fixed-string filter: the name is never a pattern or an option of grep
    if (name)
        command += " | grep -F -e " + ShellQuote(name);
    return command;
}

namespace {

const char kSeparators[] = " \t\n";

bool AllDigits(const std::string &word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// The next word of `text` from `*at` on; empty at the end.
std::string NextWord(const char *text, size_t *at)
{
    size_t start = *at + std::strspn(text + *at, kSeparators);
    size_t len = std::strcspn(text + start, kSeparators);
    *at = start + len;
    return std::string(text + start, len);
}

} // namespace

bool NextEntry(FILE *stream, Entry *entry)
{
    char piece[kPieceSize + 1];
    bool line_start = true;
    while (std::fgets(piece, sizeof piece, stream)) {
        bool first_piece = line_start;
        size_t len = std::strlen(piece);
        // A piece without a newline means its line goes on in the next one. A 100-character line
        // comes as 99 characters and then 1 plus the newline, and that second piece must not pass
        // for an entry.
        line_start = len > 0 && piece[len - 1] == '\n';
        if (!first_piece)
            continue;
        size_t at = 0;
        std::string pid = NextWord(piece, &at);
        if (!AllDigits(pid))
            continue;
        std::string command = NextWord(piece, &at);
        // For a script run by a shell the word after the shell is the one that counts; a shell
        // without arguments leaves the command empty.
        if (isShell(command.c_str()))
            command = NextWord(piece, &at);
        entry->pid = pid;
        entry->command = command;
        return true;
    }
    return false;
}

unsigned Snapshot::Take()
{
    entries_.clear();
    error_ = CheckForSystemFunctions();
    if (error_)
        return error_;
    // The runner must outlive the reading loop, since its destructor closes out.
    cfgPopen runner;
    FILE *out = nullptr;
    error_ = RunPsCommand(ListingCommand(nullptr).c_str(), &out, &runner);
    if (error_)
        return error_;
    Entry entry;
    while (NextEntry(out, &entry))
        entries_.push_back(entry);
    return 0;
}

bool Snapshot::Runs(const char *name, bool full_path) const
{
    for (const Entry &e : entries_) {
        const char *command = full_path ? e.command.c_str() : stripCommand(e.command.c_str());
        if (std::strcmp(command, name) == 0)
            return true;
    }
    return false;
}

int Snapshot::State(const char *name) const
{
    if (error_ || !name || !*name)
        return DAEMON_ABSENT;
    bool full_path = std::strchr(name, '/') != nullptr;
    if (Runs(name, full_path))
        return DAEMON_RUNNING;
    // A path that matched nothing is tried again by its stripped name; a hit there could be
    // another program of that name, hence the weaker answer.
    if (full_path && Runs(stripCommand(name), false))
        return DAEMON_UNCONFIRMED;
    return DAEMON_ABSENT;
}

} // namespace process_listing
