// What this process has read of the namespace, kept between clerk calls for as long as
// no process has committed a write to the store since it was read: every call compares
// the store's change word (one memory read) with the one the kept rows were read at.
//
// Rows are kept per directory: an enumeration keeps the directory's entries, and the
// first attribute read of one of them reads the values of all of them at once, so a
// tool that lists a directory and then looks at each entry makes two store reads for
// the whole directory. Names the cache does not hold go to the store as before.
#pragma once

#include <cell/namespace.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dce::cds::cache {

// The word to quote when keeping rows read after this call (read before the store is
// opened, so a write committed meanwhile makes those rows count as old); 0 while the
// store has no change word yet, and then nothing is kept.
std::uint64_t ticket();

// Keeps a directory's own entry and its children, read under the ticket; cell is the
// cell name the caller's names were read with.
void keep_listing(std::uint64_t ticket, const std::string &cell, const cell::NsEntry &dir,
                  std::vector<cell::NsEntry> children);

// The children of the directory a caller names (its canonical name in canon), when kept.
bool listing(const char *text, std::string &canon, std::vector<cell::NsEntry> &children);

struct Found {
    std::string canon; // the entry's cell-relative name
    std::string cell;  // the cell name the kept rows go with
    cell::NsEntry entry;
    std::vector<cell::NsValue> values; // stored values of the attribute asked for
};
// The entry a caller names and the stored values of attr, when the entry is kept (its
// directory's values are read from the store at its first use).
bool entry(const char *text, const char *attr, Found &out);

// The cell name the kept rows were read with, while any are kept.
bool cell_name(std::string &cell);

} // namespace dce::cds::cache
