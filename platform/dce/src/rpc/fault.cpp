// The fault table, cached per process and reread when the store's files change.
#include "fault.h"

#include <cell/fault.h>
#include <dce/dce_clock.h>

#include <sys/stat.h>
#include <unistd.h>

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

struct table {
    std::mutex m;
    std::string path;
    file_id db, wal;
    bool loaded = false;
    std::vector<cell::FaultRow> rows;
    std::map<std::string, long long> counts;
};

table &faults()
{
    static table *t = new table; // lives until exit: calls may come from threads at exit
    return *t;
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
        std::string path = cell::default_path();
        file_id db = identify(path), wal = identify(path + "-wal");
        if (!t.loaded || path != t.path || !(db == t.db) || !(wal == t.wal)) {
            t.rows.clear();
            if (db.exists) {
                std::string err;
                if (auto s = cell::Store::open(path, false, err))
                    t.rows = cell::fault_list(*s, err);
            }
            t.path = path;
            t.db = db;
            t.wal = wal;
            t.loaded = true;
        }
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
