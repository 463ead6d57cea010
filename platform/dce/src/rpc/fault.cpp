// The fault table, cached per process and reread when its generation word moves (or,
// for a store without one, when the store's files change).
#include "fault.h"

#include <cell/fault.h>
#include <cell/shared_word.h>
#include <dce/dce_clock.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>

namespace {

struct file_id {
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const file_id &o) const
    {
        return exists == o.exists && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

file_id identify(const std::string &path)
{
    struct stat st;
    file_id f;
    if (stat(path.c_str(), &st) == 0) {
        f.exists = true;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
    }
    return f;
}

struct table {
    std::mutex m;
    std::string path;
    // the generation word, not mapped while its file is missing; a view once used
    // stays mapped (the quiet snapshot below may point at it)
    cell::WordView *gen = nullptr;
    std::deque<cell::WordView> views;
    std::uint64_t seen = 0; // the generation the rows were read at
    file_id db, wal;        // without a generation word: the store's files as last read
    bool loaded = false;
    std::vector<cell::FaultRow> rows;
    // calls made, by name; a counter is changed without the lock (map nodes never move)
    std::map<std::string, std::atomic<long long>, std::less<>> counts;
    // counters found lately, by the caller's pointer to the name (most callers name
    // themselves with a literal): read without the lock; the name is still compared
    struct recent_call {
        const char *call;
        std::map<std::string, std::atomic<long long>, std::less<>>::iterator at;
    };
    // never freed (a reader may hold one); bounded: past the bound a name's calls are
    // counted under the lock (a caller that names calls from ever new buffers)
    static constexpr std::size_t recent_calls_max = 4096;
    std::deque<recent_call> recent_calls;
    std::array<std::atomic<const recent_call *>, 64> recent{};
    // While the table is empty: the store and generation it was read at, for the check
    // without the lock (one look at the word). Never freed: a reader may hold one.
    struct quiet_table {
        std::string path;
        const cell::WordView *gen;
        std::uint64_t seen;
    };
    std::deque<quiet_table> quiets;
    std::atomic<const quiet_table *> quiet{nullptr};
};

table &faults()
{
    static table *t = new table; // lives until exit: calls may come from threads at exit
    return *t;
}

void read_rows(table &t, bool exists)
{
    t.rows.clear();
    if (exists) {
        std::string err;
        if (auto s = cell::Store::open(t.path, false, err))
            t.rows = cell::fault_list(*s, err);
    }
    t.loaded = true;
}

// Brings the cached rows up to date: with the generation word, only when it moved;
// without it, when the store's files changed.
void refresh(table &t, const std::string &path)
{
    if (path != t.path || !t.gen) {
        t.gen = &t.views.emplace_back();
        t.path = path;
        t.loaded = false;
    }
    if (t.gen->mapped()) {
        std::uint64_t g = t.gen->value(); // read before the rows: a later change moves it again
        if (!t.loaded || g != t.seen) {
            t.seen = g;
            read_rows(t, identify(path).exists);
        }
        return;
    }
    // no generation word yet: while there is no store there are no rows, which one
    // file-status call tells (a process without an installation pays no more)
    file_id db = identify(path);
    if (db.exists) {
        t.gen->map(cell::fault_generation_path(path));
        if (t.gen->mapped()) {
            t.loaded = false;
            refresh(t, path);
            return;
        }
    }
    file_id wal = db.exists ? identify(path + "-wal") : file_id{};
    if (!t.loaded || !(db == t.db) || !(wal == t.wal)) {
        t.db = db;
        t.wal = wal;
        read_rows(t, db.exists);
    }
}

// Under the lock, after refresh: lets the next calls skip the lock while the word stays.
void publish_quiet(table &t)
{
    const table::quiet_table *q = nullptr;
    if (t.rows.empty() && t.gen->mapped()) {
        q = t.quiet.load(std::memory_order_relaxed);
        if (!q || q->gen != t.gen || q->seen != t.seen || q->path != t.path)
            q = &t.quiets.emplace_back(table::quiet_table{t.path, t.gen, t.seen});
    }
    t.quiet.store(q, std::memory_order_release);
}

// The number of this call among the calls of its name in this process.
long long count(table &t, const char *call)
{
    auto &slot = t.recent[(reinterpret_cast<std::uintptr_t>(call) >> 3) % t.recent.size()];
    const table::recent_call *r = slot.load(std::memory_order_acquire);
    if (!r || r->call != call || std::strcmp(r->at->first.c_str(), call) != 0) {
        std::lock_guard<std::mutex> lock(t.m);
        auto at = t.counts.find(std::string_view(call));
        if (at == t.counts.end())
            at = t.counts.try_emplace(call, 0).first;
        if (t.recent_calls.size() >= table::recent_calls_max)
            return at->second.fetch_add(1, std::memory_order_relaxed) + 1;
        r = &t.recent_calls.emplace_back(table::recent_call{call, at});
        slot.store(r, std::memory_order_release);
    }
    return r->at->second.fetch_add(1, std::memory_order_relaxed) + 1;
}

int check_faults(const char *call, const std::string &path, unsigned32 *status)
{
    if (!call)
        return 0;
    table &t = faults();
    long long n = count(t, call);
    const table::quiet_table *q = t.quiet.load(std::memory_order_acquire);
    if (q && q->gen->value() == q->seen && q->path == path)
        return 0; // the table was empty at this generation, and no change has come since
    double delay = 0;
    unsigned fail = 0;
    bool hit = false;
    {
        std::lock_guard<std::mutex> lock(t.m);
        refresh(t, path);
        publish_quiet(t);
        for (const auto &r : t.rows) {
            if (r.call == call && (r.which == 0 || r.which == n)) {
                hit = true;
                delay = r.delay;
                fail = r.status;
                break;
            }
        }
    }
    if (!hit)
        return 0;
    if (delay > 0)
        dce_clock_sleep_seconds(delay);
    if (fail == 0)
        return 0;
    if (status)
        *status = fail;
    return 1;
}

} // namespace

extern "C" int dce_fault_check(const char *call, unsigned32 *status)
{
    return check_faults(call, cell::thread_default_path(), status);
}

namespace dce::fault {

bool check_at(const char *call, const std::string &store_path, unsigned32 *status)
{
    return check_faults(call, store_path, status) != 0;
}

} // namespace dce::fault
