// What this process has read of the namespace, kept between clerk calls for as long as
// no process has committed a write to the store since it was read: every call compares
// the store's change word (one memory read) with the one the kept rows were read at.
//
// Rows are kept per directory: an enumeration keeps the directory's entries, and the
// first attribute read of one of them reads the values of all of them at once, so a
// tool that lists a directory and then looks at each entry makes two store reads for
// the whole directory. Names the cache does not hold go to the store as before.
//
// path: the installation's store as the calling clerk call looked it up (cell::default_path()).
#pragma once

#include <cell/namespace.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dce::cds::cache {

// The word to quote when keeping rows read after this call (read before the store is
// opened, so a write committed meanwhile makes those rows count as old); 0 while the
// store has no change word yet, and then nothing is kept.
std::uint64_t ticket(const std::string &path);

// Keeps a directory's own entry and its children (in name order), read under the
// ticket; cell is the cell name the caller's names were read with; with_times: the
// children carry their times (else they are read when first asked for).
void keep_listing(const std::string &path, std::uint64_t ticket, const std::string &cell, const cell::NsEntry &dir,
                  std::vector<cell::NsEntry> children, bool with_times);

// Shows each kept child, in name order, of the directory a caller names; false when
// its children are not kept.
bool listing(const std::string &path, const char *text, const std::function<void(const cell::NsEntry &)> &visit);

// A directory a caller names that is kept as a child of its listed directory (so the
// name leads to it through no soft link), with its cell-relative name, the cell name
// the kept rows go with and their ticket; false when it is not kept so, or is no directory.
bool kept_directory(const std::string &path, const char *text, std::string &canon, cell::NsEntry &dir,
                    std::string &cell, std::uint64_t &ticket);

// The entry a caller names (its kind, and its times where the attribute is made from
// them) and the stored values of attr, when the entry is kept (its directory's values
// are read from the store at its first use); entry_type: what the caller reads it as
// (see kind_fits). When the kind does not fit, parent is set to the full name of the
// entry's directory and values are left as they were.
bool entry(const std::string &path, const char *text, const char *attr, int entry_type, cell::NsEntry &found,
           std::vector<cell::NsValue> &values, std::string &parent);

// The full name of a caller's name, read with the cell name of the kept rows, while any
// are kept (the name is remembered for the calls about it that follow).
bool expand(const std::string &path, const char *text, std::string &full);

} // namespace dce::cds::cache
