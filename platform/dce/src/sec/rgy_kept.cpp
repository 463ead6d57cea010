// Accounts kept by a registry binding, checked against the store's change word.
#include "sec/rgy_kept.h"

namespace dce_sec {

namespace {

constexpr std::size_t kept_max = 4096; // past this, everything kept is dropped first

} // namespace

void kept_accounts::watch(const std::string &store_file)
{
    file_ = cell::changes_path(store_file);
    word_.unmap();
    at_ = 0;
    by_name_.clear();
    name_of_uid_.clear();
}

bool kept_accounts::current()
{
    if (at_ != 0 && word_.value() == at_)
        return true;
    at_ = 0;
    by_name_.clear();
    name_of_uid_.clear();
    return false;
}

bool kept_accounts::by_name(const std::string &name, cell::AccountRow &out)
{
    if (!current())
        return false;
    auto it = by_name_.find(name);
    if (it == by_name_.end())
        return false;
    out = it->second;
    return true;
}

bool kept_accounts::by_uid(long long uid, cell::AccountRow &out)
{
    if (!current())
        return false;
    auto it = name_of_uid_.find(uid);
    return it != name_of_uid_.end() && by_name(it->second, out);
}

std::uint64_t kept_accounts::ticket()
{
    // a store whose word is missing (nothing written since it was made by an older
    // program) keeps nothing; the word is looked for again at the next read
    if (file_.empty() || (!word_.mapped() && !word_.map(file_)))
        return 0;
    return word_.value();
}

void kept_accounts::keep(std::uint64_t ticket, const cell::AccountRow &a)
{
    if (ticket == 0 || word_.value() != ticket)
        return; // written meanwhile: what was read may be older than the store
    if (at_ != ticket || by_name_.size() >= kept_max) {
        by_name_.clear();
        name_of_uid_.clear();
        at_ = ticket;
    }
    cell::AccountRow &k = by_name_[a.name];
    k = a;
    k.password.clear(); // no look-up that keeps answers gives it out
    name_of_uid_[a.uid] = a.name;
}

} // namespace dce_sec
