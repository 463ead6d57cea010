// Parsing the process listing behind the daemon probes.
#include "process_listing.h"

#include "cellconf/daemon_probes.h"
#include "cellconf/process_runner.h"

#include <cstring>

namespace process_listing {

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
        line_start = len > 0 && piece[len - 1] == '\n';
        if (!first_piece)
            continue;
        size_t at = 0;
        std::string pid = NextWord(piece, &at);
        if (!AllDigits(pid))
            continue;
        std::string command = NextWord(piece, &at);
        if (isShell(command.c_str()))
            command = NextWord(piece, &at);
        entry->pid = pid;
        entry->command = command;
        return true;
    }
    return false;
}

} // namespace process_listing
