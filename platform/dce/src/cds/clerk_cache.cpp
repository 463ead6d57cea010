// The clerk's kept namespace rows, checked against the store's change word.
#include "clerk_cache.h"

#include "clerk_internal.h"

#include <cell/shared_word.h>
#include <cell/store.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace dce::cds::cache {

namespace {

constexpr std::size_t entries_max = 1 << 18; // past this, everything kept is dropped first
// Values are kept for the few directories used last: a tool types a directory's entries
// together, and memory given back is taken again for the next directory's values, where
// values kept for every directory would need new pages (which cost more than the
// instructions of the read on some virtual machines).
constexpr std::size_t value_dirs_max = 4;

struct Dir { // a listed directory
    cell::NsEntry entry;
    std::string full;                       // its full name, once asked for
    std::vector<cell::NsEntry> children;    // in name order
    bool times_read = false;                // the children's times known (a listing reads names and kinds)
    bool values_read = false;               // every stored value of every child known
    std::vector<cell::NsEntryValue> values; // of the children, in their order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans; // each child's values: [first, end)
    std::uint64_t values_used = 0;                              // when a value was last answered from here
};

struct State {
    std::mutex m;
    std::string path; // the store the rows come from
    cell::WordView word;
    std::uint64_t at = 0;                      // the word the kept rows were read at; 0: nothing kept
    std::string cell;                          // the cell name the callers' names were read with
    std::unordered_map<std::string, Dir> dirs; // by name; a directory's children are kept together
    std::size_t kept = 0;                      // children held in all
    std::vector<Dir *> with_values;            // the directories whose values are kept
    std::vector<cell::NsEntryValue> spare;     // dropped values, written over by the next read
    std::uint64_t uses = 0;                    // a clock for values_used
    // the name asked for last: a tool asks several questions about one name in a row
    std::string last_text, last_canon;
    Dir *last_dir = nullptr; // where its entry is kept; reset whenever a listing is kept or dropped
    std::size_t last_at = 0;
    // the entry found last: tools go through a directory's entries in order, so the next
    // name asked for is most often the one after it
    Dir *near_dir = nullptr;
    std::size_t near_at = 0;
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
    s.last_dir = nullptr;
    s.near_dir = nullptr;
    s.last_text.clear();
    s.dirs.clear();
    s.with_values.clear();
    s.kept = 0;
    s.at = 0;
    s.cell.clear();
}

// Under the lock: whether the kept rows still show the store at path as it is.
bool current(State &s, const std::string &path)
{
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
bool adopt(State &s, const std::string &path, std::uint64_t ticket, const std::string &cell, std::size_t adding)
{
    current(s, path);
    if (ticket == 0 || !s.word.mapped() || s.word.value() != ticket)
        return false;
    if (s.at != ticket || s.cell != cell || s.kept + adding > entries_max) {
        drop(s);
        s.at = ticket;
        s.cell = cell;
    }
    return true;
}

// Gives back the memory of a directory's values (they are read again when asked for).
void drop_values(State &s, Dir &d)
{
    d.values_read = false;
    if (d.values.capacity() > s.spare.capacity())
        s.spare.swap(d.values);
    std::vector<cell::NsEntryValue>().swap(d.values);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(d.spans);
    s.with_values.erase(std::remove(s.with_values.begin(), s.with_values.end(), &d), s.with_values.end());
}

// Makes room for one more directory's values: the values used longest ago are dropped.
void room_for_values(State &s)
{
    while (s.with_values.size() >= value_dirs_max) {
        Dir *oldest = *std::min_element(s.with_values.begin(), s.with_values.end(),
                                        [](const Dir *a, const Dir *b) { return a->values_used < b->values_used; });
        drop_values(s, *oldest);
    }
}

bool by_name(const cell::NsEntry &e, const std::string &name) { return e.name < name; }

// The place of a child in its directory, or -1.
long child_of(const Dir &d, const std::string &name)
{
    auto it = std::lower_bound(d.children.begin(), d.children.end(), name, by_name);
    return it != d.children.end() && it->name == name ? it - d.children.begin() : -1;
}

void keep_children(State &s, const cell::NsEntry &dir, std::vector<cell::NsEntry> children, bool with_times)
{
    Dir &d = s.dirs[dir.name];
    s.last_dir = nullptr; // a listing kept again moves its children
    s.near_dir = nullptr;
    s.kept -= d.children.size();
    d.entry = dir;
    d.full.clear();
    d.children = std::move(children);
    d.times_read = with_times;
    drop_values(s, d);
    auto name_order = [](const cell::NsEntry &a, const cell::NsEntry &b) { return a.name < b.name; };
    if (!std::is_sorted(d.children.begin(), d.children.end(), name_order))
        std::sort(d.children.begin(), d.children.end(), name_order);
    s.kept += d.children.size();
}

// Gives the children of d their values (read in the children's name order).
void keep_values(State &s, Dir &d, std::vector<cell::NsEntryValue> values)
{
    if (!d.values_read) {
        room_for_values(s);
        s.with_values.push_back(&d);
    }
    d.values_used = ++s.uses;
    d.values = std::move(values);
    d.spans.assign(d.children.size(), {0, 0});
    std::size_t j = 0;
    for (std::size_t i = 0; i < d.children.size(); ++i) {
        const std::string &name = d.children[i].name;
        while (j < d.values.size() && d.values[j].entry < name)
            ++j; // not a child kept here
        std::size_t first = j;
        while (j < d.values.size() && d.values[j].entry == name)
            ++j;
        d.spans[i] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(j)};
    }
    d.values_read = true;
}

// Reads the values of every entry below dir (and the entries too, unless they are kept
// already), and keeps them.
void read_directory(const std::string &path, const std::string &dir)
{
    State &s = state();
    std::uint64_t t = 0;
    std::string cell;
    bool listed = false;
    std::vector<cell::NsEntryValue> values;
    {
        // a listed directory's values are read under the ticket its listing was kept
        // with, as a kept subdirectory is listed (the word is still at it)
        std::lock_guard<std::mutex> g(s.m);
        listed = current(s, path) && s.dirs.count(dir) != 0;
        if (listed) {
            t = s.at;
            cell = s.cell;
        }
        // before the read, so that it can take the memory given back
        room_for_values(s);
        values.swap(s.spare);
    }
    if (!listed) {
        t = ticket(path);
        if (t == 0)
            return;
        cell = dce::ns::cell_name();
    }
    std::string err;
    auto store = cell::Store::open(path, false, err);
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
    cell::ns_children_values(*store, dir, values, err);
    if (!err.empty())
        return;
    std::lock_guard<std::mutex> g(s.m);
    if (!adopt(s, path, t, cell, children.size()))
        return;
    if (!listed)
        keep_children(s, d, std::move(children), true);
    auto it = s.dirs.find(dir);
    if (it != s.dirs.end()) // else dropped meanwhile
        keep_values(s, it->second, std::move(values));
}

// Reads the times of the entries below a listed directory, and keeps them.
void read_times(const std::string &path, const std::string &dir)
{
    State &s = state();
    std::uint64_t t = 0;
    std::string cell;
    {
        // read under the ticket the listing was kept with (the word is still at it)
        std::lock_guard<std::mutex> g(s.m);
        if (!current(s, path))
            return;
        t = s.at;
        cell = s.cell;
    }
    std::string err;
    auto store = cell::Store::open(path, false, err);
    if (!store || !store->begin_read(err))
        return;
    std::vector<cell::NsEntry> rows = cell::ns_children(*store, dir, err);
    if (!err.empty())
        return;
    std::lock_guard<std::mutex> g(s.m);
    if (!adopt(s, path, t, cell, 0))
        return;
    auto it = s.dirs.find(dir);
    if (it == s.dirs.end())
        return;        // dropped meanwhile
    std::size_t j = 0; // both in name order
    for (cell::NsEntry &c : it->second.children) {
        while (j < rows.size() && rows[j].name < c.name)
            ++j;
        if (j < rows.size() && rows[j].name == c.name) {
            c.created = rows[j].created;
            c.updated = rows[j].updated;
        }
    }
    it->second.times_read = true;
}

// Under the lock: the cell-relative name of a caller's name, read with the cell name
// the kept rows go with (valid until the next call about another name); null when it
// is not a valid name.
const std::string *canon_of(State &s, const char *text)
{
    if (!text)
        return nullptr;
    if (!s.last_text.empty() && std::strcmp(s.last_text.c_str(), text) == 0)
        return &s.last_canon;
    s.last_dir = nullptr;
    s.last_text.clear();
    if (dce::ns::canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(text), s.last_canon, &s.cell) !=
        rpc_s_ok)
        return nullptr;
    s.last_text = text;
    return &s.last_canon;
}

// Under the lock: where the kept entry of a caller's name is (its canonical name in
// canon); null when it is not kept.
Dir *find(State &s, const std::string &path, const char *text, const std::string *&canon, std::size_t &at)
{
    canon = nullptr;
    if (!current(s, path) || !(canon = canon_of(s, text)))
        return nullptr;
    if (!s.last_dir) {
        Dir *n = s.near_dir;
        if (n && s.near_at + 1 < n->children.size() && n->children[s.near_at + 1].name == *canon) {
            s.last_dir = n;
            s.last_at = s.near_at + 1;
        } else if (n && n->children[s.near_at].name == *canon) {
            s.last_dir = n;
            s.last_at = s.near_at;
        } else {
            auto d = s.dirs.find(cell::ns_parent(*canon));
            if (d == s.dirs.end())
                return nullptr;
            long i = child_of(d->second, *canon);
            if (i < 0)
                return nullptr;
            s.last_dir = &d->second;
            s.last_at = static_cast<std::size_t>(i);
        }
        s.near_dir = s.last_dir;
        s.near_at = s.last_at;
    }
    at = s.last_at;
    return s.last_dir;
}

} // namespace

std::uint64_t ticket(const std::string &path)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    current(s, path);
    // the namespace is cell-wide: in a cell of several hosts its own file's word moves
    std::string file = cell::changes_path(cell::cell_store_path().empty() ? s.path : cell::cell_store_path());
    if (!s.word.still_at(file)) {
        drop(s);
        s.word.map(file);
    }
    return s.word.mapped() ? s.word.value() : 0;
}

void keep_listing(const std::string &path, std::uint64_t ticket, const std::string &cell, const cell::NsEntry &dir,
                  std::vector<cell::NsEntry> children, bool with_times)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (adopt(s, path, ticket, cell, children.size()))
        keep_children(s, dir, std::move(children), with_times);
}

bool listing(const std::string &path, const char *text, const std::function<void(const cell::NsEntry &)> &visit)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    const std::string *canon = nullptr;
    if (!current(s, path) || !(canon = canon_of(s, text)))
        return false;
    auto d = s.dirs.find(*canon);
    if (d == s.dirs.end())
        return false;
    for (const cell::NsEntry &c : d->second.children)
        visit(c);
    return true;
}

bool kept_directory(const std::string &path, const char *text, std::string &canon, cell::NsEntry &dir,
                    std::string &cell, std::uint64_t &ticket)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    std::size_t at = 0;
    const std::string *name = nullptr;
    Dir *d = find(s, path, text, name, at);
    if (!d || d->children[at].kind != cell::ns_directory)
        return false;
    canon = *name;
    dir = d->children[at];
    cell = s.cell;
    ticket = s.at; // the word is still at it: a write from now on moves it
    return true;
}

bool entry(const std::string &path, const char *text, const char *attr, int entry_type, cell::NsEntry &found,
           std::vector<cell::NsValue> &values, std::string &parent)
{
    State &s = state();
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string dir;
        bool times = false; // what to read: the directory's times, else its values
        {
            std::lock_guard<std::mutex> g(s.m);
            std::size_t at = 0;
            const std::string *canon = nullptr;
            Dir *d = find(s, path, text, canon, at);
            if (d && d->values_read) {
                const cell::NsEntry &k = d->children[at];
                bool fits = kind_fits(k.kind, entry_type);
                if (!fits || d->times_read || !from_times(k.kind, attr)) {
                    found.kind = k.kind;
                    found.created = k.created;
                    found.updated = k.updated;
                    if (!fits) {
                        if (d->full.empty())
                            d->full = dce::ns::full_name(d->entry.name, &s.cell);
                        parent = d->full;
                        return true;
                    }
                    d->values_used = ++s.uses;
                    values.clear();
                    std::string_view a = attr;
                    for (std::uint32_t i = d->spans[at].first; i < d->spans[at].second; ++i)
                        if (d->values[i].attr == a)
                            values.push_back(d->values[i].value);
                    return true;
                }
                dir = d->entry.name;
                times = true;
            } else {
                // an entry kept without its values, or a listed directory whose own
                // directory is not listed: read the directory it is in (its neighbours
                // are likely asked about next)
                if (!d && (!canon || s.dirs.count(*canon) == 0))
                    return false;
                dir = cell::ns_parent(*canon);
            }
        }
        if (dir.empty())
            return false;
        if (times)
            read_times(path, dir);
        else
            read_directory(path, dir);
    }
    return false;
}

bool expand(const std::string &path, const char *text, std::string &full)
{
    State &s = state();
    std::lock_guard<std::mutex> g(s.m);
    const std::string *canon = nullptr;
    if (!current(s, path) || !(canon = canon_of(s, text)))
        return false;
    full = dce::ns::full_name(*canon, &s.cell);
    return true;
}

} // namespace dce::cds::cache
