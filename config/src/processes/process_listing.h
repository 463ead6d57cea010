// Reading a process listing of "pid command ..." lines, as the daemon probes see it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// One listing of every process, taken once and asked for many names with the rules of
// CheckDaemon: a map of every daemon costs one pipeline instead of one per daemon.
class Snapshot {
  public:
    // Runs the listing: 0, or the error a probe would give (103, 92).
    unsigned Take();
    // DAEMON_RUNNING, DAEMON_ABSENT or DAEMON_UNCONFIRMED, as CheckDaemon tells them.
    int State(const char *name) const;
    unsigned error() const { return error_; }

  private:
    bool Runs(const char *name, bool full_path) const;
    std::vector<Entry> entries_;
    unsigned error_ = 0;
};

} // namespace process_listing
