// Accounts a registry binding has read, kept while nothing has been written to the
// store since: a look-up repeated on the binding reads no store.
#pragma once

#include <cell/registry.h>
#include <cell/shared_word.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace dce_sec {

// Not locked: a binding's calls run one at a time under its lock.
class kept_accounts {
  public:
    // The store file whose writes make kept accounts stale (the registry's tables are
    // cell-wide: in a cell of several hosts they live in the cell-wide store).
    void watch(const std::string &store_file);

    // The kept account of that name or UNIX number; false when none is kept.
    bool by_name(const std::string &name, cell::AccountRow &out);
    bool by_uid(long long uid, cell::AccountRow &out);

    // Taken before reading an account from the store, and given with it to keep():
    // what was read is kept only if no write was committed from before the read on.
    std::uint64_t ticket();
    void keep(std::uint64_t ticket, const cell::AccountRow &a);

  private:
    // whether the kept accounts show the store as it is; drops them when not
    bool current();

    std::string file_;     // the change word's file
    cell::WordView word_;  // the store's change word: every writer raises it after a commit
    std::uint64_t at_ = 0; // the word the kept accounts were read at; 0: nothing kept
    std::unordered_map<std::string, cell::AccountRow> by_name_;
    std::unordered_map<long long, std::string> name_of_uid_;
};

} // namespace dce_sec
