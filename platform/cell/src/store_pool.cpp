// The connections of the cell store kept between calls: each with its prepared
// statements, idle ones in a pool per process.
#include "store_connection.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>

#include <cstdlib>
#include <vector>

namespace cell {

namespace {

constexpr std::size_t statements_max = 64; // per connection; further ones are not cached
constexpr std::size_t idle_max = 8;        // idle connections kept per file

// Moves in every child at fork (cheaper to read than getpid, which is a system call).
std::atomic<unsigned> process_generation{0};

void forked_child() { process_generation.fetch_add(1, std::memory_order_relaxed); }

struct Pool {
    std::mutex m;
    unsigned generation = process_generation.load(std::memory_order_relaxed);
    bool exiting = false;
    std::map<std::string, std::vector<std::unique_ptr<Store::Connection>>> idle;
};

void close_idle_at_exit();

Pool &pool()
{
    // lives until exit (calls may come from threads still running then); the idle
    // connections are closed at exit, so the last one out checkpoints the log
    static Pool *p = [] {
        pthread_atfork(nullptr, nullptr, forked_child);
        auto *made = new Pool;
        std::atexit(close_idle_at_exit);
        return made;
    }();
    return *p;
}

// A connection that must never be used or closed again, held here (so it is not lost
// memory): a parent's connection in a child of a fork, whose closing could act on the
// parent's locks and log; or one whose file is no longer at its path, since closing the
// last connection of a file removes the log and shared memory files by name, which may
// by then be those of the store that took its place.
void keep_unclosed(std::unique_ptr<Store::Connection> c)
{
    static std::mutex m;
    static auto *carried = new std::vector<std::unique_ptr<Store::Connection>>;
    std::lock_guard<std::mutex> g(m);
    carried->push_back(std::move(c));
}

// After a fork the idle connections are the parent's.
void forget_parents(Pool &p)
{
    unsigned now = process_generation.load(std::memory_order_relaxed);
    if (p.generation == now)
        return;
    for (auto &entry : p.idle)
        for (auto &c : entry.second)
            keep_unclosed(std::move(c));
    p.idle.clear();
    p.generation = now;
    p.exiting = false;
}

bool still_at_path(const Store::Connection &c)
{
    struct stat st {};
    return lstat(c.path.c_str(), &st) == 0 && st.st_dev == c.dev && st.st_ino == c.ino;
}

void close_idle_at_exit()
{
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.m);
    forget_parents(p);
    for (auto &entry : p.idle)
        for (auto &c : entry.second)
            if (!still_at_path(*c))
                keep_unclosed(std::move(c));
    p.idle.clear();
    p.exiting = true;
}

} // namespace

unsigned opening_process()
{
    pool(); // the fork handler is in place before the first connection
    return process_generation.load(std::memory_order_relaxed);
}

Store::Connection::Connection(sqlite3 *d, std::string p, dev_t dv, ino_t in)
    : db(d), path(std::move(p)), dev(dv), ino(in), opener(opening_process())
{}

Store::Connection::~Connection()
{
    for (auto &entry : cache_)
        sqlite3_finalize(entry.second.st);
    sqlite3_close(db);
}

sqlite3_stmt *Store::Connection::take(const char *sql, Cached *&slot, std::string &err)
{
    slot = nullptr;
    Cached *found = nullptr;
    if (auto at = by_address_.find(sql); at != by_address_.end() && at->second->sql == sql) {
        found = at->second;
    } else if (auto it = cache_.find(std::string_view(sql)); it != cache_.end()) {
        found = &it->second;
        if (by_address_.size() >= 4 * statements_max)
            by_address_.clear(); // texts built at run time: their addresses are not kept
        by_address_[sql] = found;
    }
    if (found && !found->busy) {
        found->busy = true;
        slot = found;
        return found->st;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return nullptr;
    }
    if (!found && cache_.size() < statements_max) {
        auto made = cache_.emplace(sql, Cached{sql, st, true});
        slot = &made.first->second;
        if (by_address_.size() >= 4 * statements_max)
            by_address_.clear();
        by_address_[sql] = slot;
    }
    return st;
}

void Store::Connection::give_back(sqlite3_stmt *st, Cached *slot)
{
    if (!slot) {
        sqlite3_finalize(st);
        return;
    }
    // a reset statement holds no read snapshot and no copies of the bound values
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    slot->busy = false;
}

std::unique_ptr<Store::Connection> pool_take(const std::string &path, dev_t dev, ino_t ino)
{
    Pool &p = pool();
    std::unique_ptr<Store::Connection> found;
    {
        std::lock_guard<std::mutex> g(p.m);
        forget_parents(p);
        auto it = p.idle.find(path);
        if (it == p.idle.end())
            return nullptr;
        auto &list = it->second;
        while (!list.empty() && !found) {
            auto c = std::move(list.back());
            list.pop_back();
            // an open connection holds its file, so no new file at path has its number
            if (c->dev == dev && c->ino == ino)
                found = std::move(c);
            else
                keep_unclosed(std::move(c));
        }
    }
    return found;
}

void pool_give(std::unique_ptr<Store::Connection> c)
{
    if (!c)
        return;
    if (c->opener != opening_process()) {
        keep_unclosed(std::move(c)); // the parent's, carried over a fork
        return;
    }
    if (!sqlite3_get_autocommit(c->db))
        sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
    Pool &p = pool();
    std::unique_ptr<Store::Connection> extra;
    std::lock_guard<std::mutex> g(p.m);
    forget_parents(p);
    auto &list = p.idle[c->path];
    if (!p.exiting && list.size() < idle_max)
        list.push_back(std::move(c));
    else if (still_at_path(*c))
        extra = std::move(c);
    else
        keep_unclosed(std::move(c));
}

} // namespace cell
