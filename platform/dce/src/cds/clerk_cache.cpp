// The clerk's kept namespace rows, checked against the store's change word.
#include "clerk_cache.h"

#include "../rpcns/ns_internal.h"

#include <cell/shared_word.h>
#include <cell/store.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace dce::cds::cache {

namespace {

constexpr std::size_t entries_max = 1 << 18; // past this, everything kept is dropped first

struct Kept { // an entry, kept as a child of its listed directory
    cell::NsEntry entry;
    bool values_read = false; // every stored value known
    std::vector<cell::NsEntryValue> values;
};

struct Dir { // a listed directory
    cell::NsEntry entry;
    std::vector<Kept> children; // in name order
};

struct State {
    std::mutex m;
    cell::DefaultPath default_path;
    std::string path; // the store the rows come from
    cell::WordView word;
    std::uint64_t at = 0;                      // the word the kept rows were read at; 0: nothing kept
    std::string cell;                          // the cell name the callers' names were read with
    std::unordered_map<std::string, Dir> dirs; // by name; a directory's children are kept together
    std::size_t kept = 0;                      // children held in all
    // the name asked for last: a tool asks several questions about one name in a row
    std::string last_text, last_canon;
    Kept *last = nullptr; // its kept entry; reset whenever a listing is kept or dropped
};

// atomic: the fork handlers may run in a thread other than the one that made the state
std::atomic<State *> state_{nullptr};

// a fork in another thread must not leave the child with the lock taken
void lock_for_fork() { state_.load(std::memory_order_acquire)->m.lock(); }
void unlock_after_fork() { state_.load(std::memory_order_acquire)->m.unlock(); }

State &state()
{
    static State *s = [] {
        auto *made = new State; // lives until exit: calls may come from threads at exit
        state_.store(made, std::memory_order_release);
        pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
        return made;
    }();
    return *s;
}

void drop(State &s)
{
    s.last = nullptr;
    s.last_text.clear();
    s.dirs.clear();
    s.kept = 0;
    s.at = 0;
    s.cell.clear();
}

// Under the lock: whether the kept rows still show the store as it is.
bool current(State &s)
{
    const std::string &path = s.default_path.get();
    if (path != s.path) {
        s.word.unmap();
        s.path = path;
        drop(s);
    }
    if (s.at != 0 && (!s.word.mapped() || s.word.value() != s.at))
        drop(s);
    return s.at != 0;
}

// Under the lock: ready to keep rows read under the ticket with the cell name; false
// when a write has come in since the ticket was taken.
bool adopt(State &s, std::uint64_t ticket, const std::string &cell, std::size_t adding)
{
    current(s);
    if (ticket == 0 || !s.word.mapped() || s.word.value() != ticket)
        return false;
    if (s.at != ticket || s.cell != cell || s.kept + adding > entries_max) {
        drop(s);
        s.at = ticket;
        s.cell = cell;
    }
    return true;
}

bool by_name(const Kept &k, const std::string &name) { return k.entry.name < name; }

Kept *child_of(Dir &d, const std::string &name)
{
    auto it = std::lower_bound(d.children.begin(), d.children.end(), name, by_name);
    return it != d.children.end() && it->entry.name == name ? &*it : nullptr;
}

void keep_children(State &s, const cell::NsEntry &dir, std::vector<cell::NsEntry> children)
{
    Dir &d = s.dirs[dir.name];
    s.last = nullptr; // a listing kept again moves its children
    s.kept -= d.children.size();
    d.entry = dir;
    d.children.clear();
    d.children.reserve(children.size());
    for (auto &c : children)
        d.children.push_back(Kept{std::move(c), false, {}});
    auto name_order = [](const Kept &a, const Kept &b) { return a.entry.name < b.entry.name; };
    if (!std::is_sorted(d.children.begin(), d.children.end(), name_order))
        std::sort(d.children.begin(), d.children.end(), name_order);
    s.kept += d.children.size();
}

// Reads the values of every entry below dir (and the entries too, unless they are kept
// already), and keeps them.
void read_directory(const std::string &dir)
{
    std::uint64_t t = ticket();
    if (t == 0)
        return;
    State &s = state();
    std::string cell;
    bool listed = false;
    {
        std::lock_guard<std::mutex> g(s.m);
        listed = current(s) && s.at == t && s.dirs.count(dir) != 0;
        if (listed)
            cell = s.cell;
    }
    if (!listed)
        cell = dce::ns::cell_name();
    std::string err;
    auto store = cell::Store::open_default(false, err);
    if (!store || !store->begin_read(err))
        return;
    cell::NsEntry d;
    std::vector<cell::NsEntry> children;
    if (!listed) {
        if (!cell::ns_find(*store, dir, d, err) || d.kind != cell::ns_directory)
            return;
        children = cell::ns_children(*store, dir, err);
        if (!err.empty())
            return;
    }
    auto values = cell::ns_children_values(*store, dir, err);
    if (!err.empty())
        return;
    std::lock_guard<std::mutex> g(s.m);
    if (!adopt(s, t, cell, children.size()))
        return;
    if (!listed)
        keep_children(s, d, std::move(children));
    auto it = s.dirs.find(dir);
    if (it == s.dirs.end())
        return; // dropped meanwhile
    for (Kept &k : it->second.children) {
        k.values.clear();
        k.values_read = true;
    }
    for (auto &v : values)
        if (Kept *k = child_of(it->second, v.entry))
            k->values.push_back(std::move(v));
}

// Under the lock: the cell-relative name of a caller's name, with the cell name the kept
// rows go with; false when it is not a valid name.
bool canon_of(State &s, const char *text, std::string &canon)
{
    if (s.last_text == text && !s.last_text.empty()) {
        canon = s.last_canon;
        return true;
    }
    if (dce::ns::canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(text), canon, &s.cell) !=
        rpc_s_ok)
        return false;
    s.last_text = text;
    s.last_canon = canon;
    s.last = nullptr;
    return true;
}

// Under the lock: the kept entry of a caller's name (its canonical name in canon), or null.
Kept *find(State &s, const char *text, std::string &canon)
{
    if (!current(s) || !canon_of(s, text, canon))
        return nullptr;
    if (s.last)
        return s.last;
    auto d = s.dirs.find(cell::ns_parent(canon));
    if (d == s.dirs.end())
        return nullptr;
    s.last = child_of(d->second, canon);
    return s.last;
}

} // namespace

std::uint64_t ticket()
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    current(s);
    // the namespace is cell-wide: in a cell of several hosts its own file's word moves
    std::string file = cell::changes_path(cell::cell_store_path().empty() ? s.path : cell::cell_store_path());
    if (!s.word.still_at(file)) {
        drop(s);
        s.word.map(file);
    }
    return s.word.mapped() ? s.word.value() : 0;
}

void keep_listing(std::uint64_t ticket, const std::string &cell, const cell::NsEntry &dir,
                  std::vector<cell::NsEntry> children)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (adopt(s, ticket, cell, children.size()))
        keep_children(s, dir, std::move(children));
}

bool listing(const char *text, std::string &canon, std::vector<cell::NsEntry> &children)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (!current(s) || !canon_of(s, text, canon))
        return false;
    auto d = s.dirs.find(canon);
    if (d == s.dirs.end())
        return false;
    children.clear();
    children.reserve(d->second.children.size());
    for (const Kept &k : d->second.children)
        children.push_back(k.entry);
    return true;
}

bool entry(const char *text, const char *attr, Found &out)
{
    State &s = state();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string parent;
        {
            std::lock_guard<std::mutex> g(s.m);
            Kept *k = find(s, text, out.canon);
            if (k && k->values_read) {
                out.cell = s.cell;
                out.entry = k->entry;
                out.values.clear();
                for (const auto &v : k->values)
                    if (v.attr == attr)
                        out.values.push_back(v.value);
                return true;
            }
            // an entry kept without its values, or a listed directory whose own
            // directory is not listed: read the directory it is in (its neighbours are
            // likely asked about next)
            if (!k && (out.canon.empty() || s.dirs.count(out.canon) == 0))
                return false;
            parent = cell::ns_parent(out.canon);
        }
        if (parent.empty() || attempt > 0)
            return false;
        read_directory(parent);
    }
    return false;
}

bool cell_name(std::string &cell)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (!current(s))
        return false;
    cell = s.cell;
    return true;
}

} // namespace dce::cds::cache
