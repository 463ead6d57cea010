// Login rows this process has read, kept by login number. Every authenticated call a
// server takes and every protected request proves its caller's login against its row;
// reading the row from the store each time cost more than the rest of the check. A kept
// row is used while no write has been committed to the store since it was read (the
// store's change word, which every writer raises after its commit) and while its
// identity has not run out, so a purge, a refresh or a certification is seen by the
// next call. The caller still compares the presented login with the row each time.
#include "sec/login_context.h"

#include <cell/shared_word.h>
#include <cell/store.h>

#include <dce/dce_clock.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace dce_login {

namespace {

constexpr std::size_t kept_max = 4096; // past this, everything kept is dropped first

struct Kept {
    std::mutex m;
    std::string path;      // the store the rows were read from
    std::string word_file; // its change word
    cell::WordView word;
    std::uint64_t at = 0;       // the word the kept rows were read at; 0: nothing kept
    std::uint64_t mappings = 0; // counts the words mapped: two files' words may be equal
    std::unordered_map<long long, cell::LoginRow> rows;
};

// atomic: the fork handlers may run in a thread other than the one that made it
std::atomic<Kept *> kept_{nullptr};

// a fork in another thread must not leave the child with the lock taken
void lock_for_fork() { kept_.load(std::memory_order_acquire)->m.lock(); }
void unlock_after_fork() { kept_.load(std::memory_order_acquire)->m.unlock(); }

Kept &kept()
{
    static Kept *k = [] {
        auto *made = new Kept; // lives until exit: calls may come from threads at exit
        kept_.store(made, std::memory_order_release);
        pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
        return made;
    }();
    return *k;
}

void drop(Kept &k)
{
    k.at = 0;
    k.rows.clear();
}

// Whether the kept rows are the store's as it is now; drops them when not. One memory
// read: a store removed and made anew at the same path (whose word is another file) is
// noticed at the next row read from it (ticket), which drops every row kept.
bool current(Kept &k, const std::string &path)
{
    if (k.at != 0 && k.path == path && k.word.value() == k.at)
        return true;
    drop(k);
    return false;
}

struct Ticket {
    std::uint64_t mapping = 0, at = 0; // at 0: keep nothing
};

// The word to read a row at: what is read is kept only if the same word has not moved
// from it by the time it is kept. Keeps nothing while the word cannot be mapped.
Ticket ticket(Kept &k, const std::string &path)
{
    if (k.path != path || !k.word.still_at(k.word_file)) {
        drop(k);
        k.path = path;
        k.word_file = cell::changes_path(path);
        ++k.mappings;
        if (!k.word.map(k.word_file))
            return {};
    }
    return {k.mappings, k.word.value()};
}

} // namespace

bool login_row(long long pag, cell::LoginRow &row)
{
    const std::string &path = cell::thread_default_path(); // the thread's own: stays as it is during the call
    Kept &k = kept();
    Ticket t;
    {
        std::lock_guard<std::mutex> g(k.m);
        if (current(k, path)) {
            auto it = k.rows.find(pag);
            if (it != k.rows.end() && dce_clock_time() < it->second.expiration) {
                row = it->second;
                return true;
            }
        }
        t = ticket(k, path);
    }
    std::string err;
    auto s = cell::Store::open(path, false, err);
    if (!s || !cell::login_find(*s, pag, row, err))
        return false;
    if (t.at != 0 && dce_clock_time() < row.expiration) {
        std::lock_guard<std::mutex> g(k.m);
        // another thread may have mapped another word meanwhile, or kept rows at a later value
        if (k.mappings == t.mapping && k.word.mapped() && k.word.value() == t.at) {
            if (k.at != t.at || k.rows.size() >= kept_max) {
                k.rows.clear();
                k.at = t.at;
            }
            k.rows[pag] = row;
        }
    }
    return true;
}

} // namespace dce_login
