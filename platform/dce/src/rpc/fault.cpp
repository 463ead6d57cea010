// The fault table, cached per process and reread when its generation word moves (or,
// for a store without one, when the store's files change).
#include "fault.h"

#include <cell/fault.h>
#include <dce/dce_clock.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <map>
#include <mutex>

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

// The generation word of the installation's fault table, mapped read-only; null while
// the file is not there (no store made by this version yet).
struct generation {
    const std::uint64_t *word = nullptr;

    void map(const std::string &store_path)
    {
        int fd = open(cell::fault_generation_path(store_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof *word)) {
            void *p = mmap(nullptr, sizeof *word, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                word = static_cast<const std::uint64_t *>(p);
        }
        close(fd);
    }
    void unmap()
    {
        if (word)
            munmap(const_cast<std::uint64_t *>(word), sizeof *word);
        word = nullptr;
    }
    std::uint64_t value() const { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
};

struct table {
    std::mutex m;
    std::string path;
    generation gen;
    std::uint64_t seen = 0; // the generation the rows were read at
    file_id db, wal;        // without a generation word: the store's files as last read
    bool loaded = false;
    std::vector<cell::FaultRow> rows;
    std::map<std::string, long long> counts;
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
void refresh(table &t)
{
    std::string path = cell::default_path();
    if (path != t.path) {
        t.gen.unmap();
        t.path = path;
        t.loaded = false;
    }
    if (!t.gen.word)
        t.gen.map(path);
    if (t.gen.word) {
        std::uint64_t g = t.gen.value(); // read before the rows: a later change moves it again
        if (!t.loaded || g != t.seen) {
            t.seen = g;
            read_rows(t, identify(path).exists);
        }
        return;
    }
    file_id db = identify(path), wal = identify(path + "-wal");
    if (!t.loaded || !(db == t.db) || !(wal == t.wal)) {
        t.db = db;
        t.wal = wal;
        read_rows(t, db.exists);
    }
}

} // namespace

extern "C" int dce_fault_check(const char *call, unsigned32 *status)
{
    if (!call)
        return 0;
    table &t = faults();
    double delay = 0;
    unsigned fail = 0;
    bool hit = false;
    {
        std::lock_guard<std::mutex> lock(t.m);
        refresh(t);
        long long n = ++t.counts[call];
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
