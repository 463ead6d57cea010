// Reading a process listing of "pid command ..." lines, as the daemon probes see it.
#pragma once

#include <cstdio>
#include <string>

namespace process_listing {

// Width the listing is cut to, and the longest piece of a line read at once.
constexpr int kListingWidth = 100;
constexpr int kPieceSize = 99;

// "ps -e -o 'pid args' | cut -c1-100", and with a grep for `name` when one is given.
std::string ListingCommand(const char *name);

struct Entry {
    std::string pid;     // all digits
    std::string command; // the command word, after a leading shell word
};

// Reads the next listing entry: pieces of at most kPieceSize characters, of which only
// the first piece of each line counts, and only when its first word is all digits
// (so the header and the rest of a long line never count). False at end of file.
bool NextEntry(FILE *stream, Entry *entry);

} // namespace process_listing
