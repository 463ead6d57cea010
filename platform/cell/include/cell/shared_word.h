// A 64-bit counter in a small file beside the store, shared by every process of the
// installation: writers raise it after they commit, readers map it and compare it
// with the value they last saw, one memory read instead of looking at the store.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cell {

// The word raised after every committed write to the database file db_file.
std::string changes_path(const std::string &db_file);

// Adds one to the word in file, making the file (0600) when it is missing; never
// through a link. Quietly does nothing when the file cannot be used.
void raise_word(const std::string &file);

// A read-only mapping of such a word.
class WordView {
  public:
    WordView() = default;
    ~WordView() { unmap(); }
    WordView(const WordView &) = delete;
    WordView &operator=(const WordView &) = delete;

    // Maps the word of file; false (and nothing mapped) while the file is missing, is
    // a link, not a regular file, belongs to a user other than this process's or root,
    // or is shorter than a word.
    bool map(const std::string &file);
    void unmap();
    bool mapped() const { return word_ != nullptr; }
    std::uint64_t value() const { return __atomic_load_n(word_, __ATOMIC_ACQUIRE); }
    // Whether the file at the path is still the one mapped (a removed and remade
    // installation leaves the mapping on the old file).
    bool still_at(const std::string &file) const;

  private:
    const std::uint64_t *word_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace cell
