// Opening the cell store, its statements, section registry and fixture codec.
#include <cell/store.h>

#include "store_connection.h"

#include <cell/fault.h>
#include <cell/shared_word.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <mutex>
#include <ostream>

namespace cell {

std::string dcelocal()
{
    const char *d = secure_getenv("DCELOCAL");
    return d && *d ? d : "/opt/dcelocal";
}

std::string default_path() { return dcelocal() + "/var/dcecell.db"; }

namespace {

// DCELOCAL as secure_getenv gives it, for callers that ask on every clerk or runtime
// call: scanning the environment each time costs more than the rest of such a call.
// Each thread remembers where the variable stood (or, while it is unset, where the
// environment ended) and scans again only when that place no longer holds the same
// text: setenv, putenv and unsetenv all change the pointers there or move the end, and
// a putenv'd buffer changed in place changes the text.
struct EnvWatch {
    char **env = nullptr;
    bool valid = false;
    std::size_t at = 0;          // DCELOCAL's slot, or the slot of the final null
    const char *entry = nullptr; // the slot's pointer: DCELOCAL's entry, or the last entry
    std::string text;            // what that entry said
    bool set = false;
    std::uint64_t scan = 0; // this scan's number, unique in the process
};

std::atomic<std::uint64_t> scans{0};

// secure_getenv's rule: a set-user-id or set-group-id program reads no DCELOCAL
bool secure_process()
{
    static const bool secure = getauxval(AT_SECURE) != 0;
    return secure;
}

// The entry still says what it said when the watch was made (its terminating zero included).
bool unchanged(const EnvWatch &w) { return std::memcmp(w.entry, w.text.c_str(), w.text.size() + 1) == 0; }

// The watch brought up to date; DCELOCAL's value is w.entry past "DCELOCAL=" while w.set.
const EnvWatch &watched_dcelocal(EnvWatch &w)
{
    if (secure_process()) {
        if (!w.valid) {
            w.valid = true;
            w.scan = ++scans;
        }
        return w;
    }
    char **env = environ;
    if (w.valid && env == w.env) {
        if (w.set && env[w.at] == w.entry && unchanged(w))
            return w;
        if (!w.set && (!env || (env[w.at] == nullptr && (w.at == 0 || (env[w.at - 1] == w.entry && unchanged(w))))))
            return w;
    }
    w = EnvWatch{};
    w.env = env;
    w.valid = true;
    w.scan = ++scans;
    std::size_t i = 0;
    for (; env && env[i]; ++i) {
        if (std::strncmp(env[i], "DCELOCAL=", sizeof "DCELOCAL") == 0) {
            w.set = true;
            w.at = i;
            w.entry = env[i];
            w.text = env[i];
            return w;
        }
    }
    w.at = i;
    if (i > 0) {
        w.entry = env[i - 1];
        w.text = env[i - 1];
    }
    return w;
}

// The store path a scan found, as default_path() reads it.
void path_of(const EnvWatch &w, std::string &path)
{
    const char *d = w.set ? w.entry + sizeof "DCELOCAL" : nullptr;
    path = std::string(d && *d ? d : "/opt/dcelocal") + "/var/dcecell.db";
}

// One per thread: its watch, and the path built from the watch's last scan. Reached
// through a plain thread-local pointer (one look-up of the thread's storage, no guard);
// a thread-specific key frees it when the thread ends.
struct ThreadPath {
    EnvWatch watch;
    std::string path;
    std::uint64_t scan = 0;
};

thread_local ThreadPath *thread_path = nullptr;

pthread_key_t thread_path_key;

void free_thread_path(void *p)
{
    thread_path = nullptr; // a later call in this thread's exit makes a new one (freed again)
    delete static_cast<ThreadPath *>(p);
}

ThreadPath &new_thread_path()
{
    static const bool keyed = pthread_key_create(&thread_path_key, free_thread_path) == 0;
    auto *t = new ThreadPath;
    if (keyed)
        pthread_setspecific(thread_path_key, t);
    thread_path = t;
    return *t;
}

} // namespace

const std::string &DefaultPath::get()
{
    thread_local EnvWatch watch;
    const EnvWatch &w = watched_dcelocal(watch);
    if (w.scan != scan_) {
        path_of(w, path_);
        scan_ = w.scan;
    }
    return path_;
}

const std::string &thread_default_path()
{
    ThreadPath *p = thread_path;
    ThreadPath &t = p ? *p : new_thread_path();
    const EnvWatch &w = watched_dcelocal(t.watch);
    if (w.scan != t.scan) {
        path_of(w, t.path);
        t.scan = w.scan;
    }
    return t.path;
}

std::string cell_store_path()
{
    static const std::string path = [] {
        const char *p = secure_getenv("DCEHOST_CELL_STORE");
        return p && *p == '/' ? std::string(p) : std::string();
    }();
    return path;
}

bool cell_wide(const Section &s) { return s.order >= 200 && s.order < 500; }

namespace {

std::vector<Section> &registry()
{
    static std::vector<Section> r;
    return r;
}

constexpr int busy_timeout_ms = 10000;

} // namespace

void register_section(Section s)
{
    auto &r = registry();
    auto at = std::upper_bound(r.begin(), r.end(), s.order, [](int o, const Section &e) { return o < e.order; });
    r.insert(at, std::move(s));
}

const std::vector<Section> &sections() { return registry(); }

const Section *find_section(const std::string &keyword)
{
    for (const auto &s : registry())
        if (s.keyword == keyword)
            return &s;
    return nullptr;
}

namespace {

std::string refusal(const std::string &path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return path + ": is a symbolic link; not opened";
    if (!S_ISREG(st.st_mode))
        return path + ": is not a regular file; not opened";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return path + ": belongs to another user (uid " + std::to_string(st.st_uid) + "); not opened";
    return "";
}

// A store that does not exist yet is made whole under a name of its own, already in
// write-ahead-log mode (which the file keeps), and then linked in at its name. Processes
// that start together and all make the store find either no file or a finished one:
// switching a new file's log mode needs the file to itself, and a process that finds
// another one reading the half-made file is refused with "database is locked". The
// first link wins; the others find its file in place.
bool make_store_file(const std::string &path, std::string &err)
{
    std::string made = path + ".new.XXXXXX";
    int fd = mkostemp(made.data(), O_CLOEXEC); // 0600, never an existing file or link
    if (fd < 0) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd); // a new file: no connection of ours holds locks on it
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(made.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        err = made + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    if (ok && ::link(made.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = path + ": " + std::strerror(errno);
        ok = false;
    }
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((made + suffix).c_str());
    return ok;
}

// The store file, made (0600, owner only: the registry's password hashes live here) when
// create asks for it and it is missing, checked without following a link: a store, or a
// journal SQLite would read beside it, that another user could have written is refused.
// An O_PATH descriptor only: closing it gives up none of the locks that this process's
// open connections hold on the file.
int checked_store_file(const std::string &path, bool create, struct stat &st, std::string &err)
{
    if (create) {
        auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            std::string dir = path.substr(0, slash);
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
                err = dir + ": " + std::strerror(errno);
                return -1;
            }
        }
    }
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (!make_store_file(path, err))
            return -1;
        fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        err = path + ": " + std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        err = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    err = refusal(path, st);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        struct stat side {};
        std::string name = path + suffix;
        if (err.empty() && lstat(name.c_str(), &side) == 0)
            err = refusal(name, side);
    }
    if (!err.empty()) {
        ::close(fd);
        return -1;
    }
    if (create && st.st_uid == geteuid() && (st.st_mode & 077)) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        chmod(self.c_str(), 0600);
    }
    return fd;
}

// Whether the connection has the cell-wide store attached beside the host's own.
bool split(const std::string &path) { return !cell_store_path().empty() && cell_store_path() != path; }

bool is_trigger(const std::string &sql) { return sql.rfind("CREATE TRIGGER ", 0) == 0; }

// A cell-wide section's table or index, made in the attached cell-wide store.
std::string in_cell(std::string sql)
{
    const std::string mark = "IF NOT EXISTS ";
    auto at = sql.find(mark);
    if (at != std::string::npos)
        sql.insert(at + mark.size(), "cell.");
    return sql;
}

// A host section's trigger on a cell-wide table: a trigger lives with its table, unless
// it is a temporary one of the connection, so each connection of the host makes its own.
std::string temp_trigger(std::string sql)
{
    sql.replace(0, 15, "CREATE TEMP TRIGGER ");
    auto on = sql.find(" ON ");
    if (on != std::string::npos)
        sql.insert(on + 4, "cell.");
    return sql;
}

// The connection's triggers on cell-wide tables; false when a table is missing.
bool make_temp_triggers(sqlite3 *db)
{
    bool ok = true;
    for (const auto &sec : sections())
        for (const auto &sql : sec.schema)
            if (!cell_wide(sec) && is_trigger(sql))
                ok = sqlite3_exec(db, temp_trigger(sql).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    return ok;
}

bool make_tables(Store &s, const std::string &path, std::string &err)
{
    bool two = split(path);
    // a store made here is in this mode already (make_store_file) and the statement
    // changes nothing; an older file is brought to it
    if (!s.exec("PRAGMA journal_mode=WAL", err) || (two && !s.exec("PRAGMA cell.journal_mode=WAL", err)))
        return false;
    return s.transaction(
        [&](std::string &e) {
            for (const auto &sec : sections())
                for (const auto &sql : sec.schema) {
                    if (two && !cell_wide(sec) && is_trigger(sql))
                        continue; // made by every connection (connect)
                    if (!s.exec((two && cell_wide(sec) ? in_cell(sql) : sql).c_str(), e))
                        return false;
                }
            if (two && !make_temp_triggers(s.db())) {
                e = sqlite3_errmsg(s.db());
                return false;
            }
            return true;
        },
        err);
}

// Attaches the cell-wide store (checked as the host's own is) and makes the
// connection's triggers on its tables.
bool attach_cell(sqlite3 *db, bool create, std::string &err)
{
    const std::string &cell = cell_store_path();
    struct stat st {};
    int fd = checked_store_file(cell, create, st, err);
    if (fd < 0)
        return false;
    ::close(fd);
    sqlite3_stmt *attach = nullptr;
    bool ok = sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS cell", -1, &attach, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(attach, 1, cell.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(attach) == SQLITE_DONE;
    sqlite3_finalize(attach);
    if (!ok)
        err = cell + ": " + sqlite3_errmsg(db);
    else if (!create)
        make_temp_triggers(db); // else made by make_tables, after the tables they watch and touch
    return ok;
}

// SQLite keeps up to 2 MB of pages per connection by default: about the whole store of a
// large cell, so a process that reads the store once (every tool does) puts each page it
// reads into memory of its own that it touched for the first time. The file's pages are
// in the system's cache already, and a page read again costs a read call, less than the
// page fault of new memory (several times less in a virtual machine). A small cache is
// reused page by page; it still holds the indexes' upper pages every search goes through.
// Writes that dirty more pages than it holds go to the log before their commit, as SQLite
// does for any cache.
constexpr const char *page_cache_pragma = "PRAGMA main.cache_size=-256", // KiB: 64 pages of 4 KiB
    *cell_page_cache_pragma = "PRAGMA cell.cache_size=-256";

void small_page_cache(sqlite3 *db, bool split)
{
    sqlite3_exec(db, page_cache_pragma, nullptr, nullptr, nullptr);
    if (split)
        sqlite3_exec(db, cell_page_cache_pragma, nullptr, nullptr, nullptr);
}

// A committed change of the fault table raises its generation (after the commit, so
// that a reader who sees the new generation reads the new table).
void on_update(void *self, int, const char *, const char *table, sqlite3_int64)
{
    if (table && std::strcmp(table, "fault") == 0)
        static_cast<Store::Connection *>(self)->fault_changed = true;
}

void on_rollback(void *self) { static_cast<Store::Connection *>(self)->fault_changed = false; }

int on_commit_written(void *self, sqlite3 *db, const char *name, int wal_pages)
{
    auto *c = static_cast<Store::Connection *>(self);
    // readers that keep what they read compare this word with the one they read at
    if (const char *file = sqlite3_db_filename(db, name); file && *file)
        raise_word(changes_path(file));
    if (c->fault_changed) {
        c->fault_changed = false;
        raise_fault_generation(c->path);
    }
    // this hook takes the place of SQLite's automatic checkpoint: do what it would
    if (wal_pages >= 1000)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

// SQLite counts every allocation under one lock of the process unless told otherwise
// before its first use; nothing here reads those counts (nor sets a heap limit, which
// needs them). Told once, before this process's first connection; where SQLite is in
// use already the call is refused and changes nothing.
void before_first_connection()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

std::unique_ptr<Store::Connection> connect(const std::string &path, bool create, std::string &err)
{
    before_first_connection();
    struct stat st {};
    int fd = checked_store_file(path, create, st, err);
    if (fd < 0)
        return nullptr;
    sqlite3 *db = nullptr;
    // no locking of SQLite's own on the connection: a Store (and so its connection) serves
    // one thread at a time, and the pool hands connections over under its mutex
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    struct stat now {};
    bool same = lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    ::close(fd);
    if (rc != SQLITE_OK || !same) {
        err = path + ": " + (rc != SQLITE_OK ? (db ? sqlite3_errmsg(db) : "cannot open") : "replaced while opened");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    if (split(path) && !attach_cell(db, create, err)) {
        sqlite3_close(db);
        return nullptr;
    }
    small_page_cache(db, split(path));
    auto c = std::make_unique<Store::Connection>(db, path, st.st_dev, st.st_ino);
    sqlite3_update_hook(db, on_update, c.get());
    sqlite3_rollback_hook(db, on_rollback, c.get());
    sqlite3_wal_hook(db, on_commit_written, c.get());
    return c;
}

} // namespace

Store::Store(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

Store::~Store() { pool_give(std::move(c_)); }

sqlite3 *Store::db() const { return c_->db; }

std::unique_ptr<Store> Store::open(const std::string &path, bool create, std::string &err)
{
    std::unique_ptr<Connection> c;
    bool fresh = false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        c = pool_take(path, st.st_dev, st.st_ino);
    if (!c) {
        c = connect(path, create, err);
        if (!c)
            return nullptr;
        fresh = true;
    }
    std::unique_ptr<Store> s(new Store(std::move(c)));
    if (create && !s->c_->schema_ready) {
        if (!make_tables(*s, path, err))
            return nullptr;
        s->c_->schema_ready = true;
        if (fresh) { // a store made anew may hold other rows than one a reader kept
            raise_fault_generation(path);
            raise_word(changes_path(path));
        }
    }
    return s;
}

bool Store::exec(const char *sql, std::string &err)
{
    char *msg = nullptr;
    if (sqlite3_exec(c_->db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        err = msg ? msg : sqlite3_errmsg(c_->db);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool Store::begin_read(std::string &err)
{
    Stmt begin(*this, "BEGIN");
    begin.step();
    err = begin.error();
    return err.empty() && begin.ok();
}

bool Store::transaction(const std::function<bool(std::string &)> &fn, std::string &err)
{
    if (!sqlite3_get_autocommit(c_->db)) {
        // inside a caller's transaction: a savepoint undoes this part alone, the caller's
        // transaction decides what is kept
        if (!exec("SAVEPOINT nested", err))
            return false;
        std::string ignored;
        if (!fn(err)) {
            exec("ROLLBACK TO nested", ignored);
            exec("RELEASE nested", ignored);
            return false;
        }
        return exec("RELEASE nested", err);
    }
    if (!exec("BEGIN IMMEDIATE", err))
        return false;
    if (!fn(err)) {
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    }
    return exec("COMMIT", err);
}

Stmt::Stmt(Store &s, const char *sql) : c_(s.c_.get()) { st_ = c_->take(sql, cached_, err_); }

Stmt::~Stmt()
{
    if (st_)
        c_->give_back(st_, cached_);
}

Stmt &Stmt::bind(int i, const std::string &v)
{
    if (st_)
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt &Stmt::bind(int i, long long v)
{
    if (st_)
        sqlite3_bind_int64(st_, i, v);
    return *this;
}

Stmt &Stmt::bind(int i, double v)
{
    if (st_)
        sqlite3_bind_double(st_, i, v);
    return *this;
}

bool Stmt::step()
{
    if (!st_)
        return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        err_ = sqlite3_errmsg(sqlite3_db_handle(st_));
    return false;
}

std::string Stmt::text(int col) const
{
    const unsigned char *t = sqlite3_column_text(st_, col);
    return t ? std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(st_, col)) : std::string();
}

std::string_view Stmt::view(int col) const
{
    const unsigned char *t = sqlite3_column_text(st_, col);
    return t ? std::string_view(reinterpret_cast<const char *>(t), sqlite3_column_bytes(st_, col)) : std::string_view();
}

long long Stmt::integer(int col) const { return sqlite3_column_int64(st_, col); }

double Stmt::real(int col) const { return sqlite3_column_double(st_, col); }

bool split_words(const std::string &line, Words &out, std::string &err)
{
    out.clear();
    size_t i = 0, n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= n)
            return true;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n)
                    c = line[i++];
                w += c;
            }
            if (!closed) {
                err = "unterminated quote";
                return false;
            }
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                w += line[i++];
        }
        out.push_back(std::move(w));
    }
}

std::string join_words(const Words &words)
{
    std::string line;
    for (const auto &w : words) {
        if (!line.empty())
            line += ' ';
        bool quote = w.empty() || w.find_first_of(" \t\r\"\\#") != std::string::npos;
        if (!quote) {
            line += w;
            continue;
        }
        line += '"';
        for (char c : w) {
            if (c == '"' || c == '\\')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

bool is_uuid_text(const std::string &t)
{
    if (t.size() != 36)
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i])))
            return false;
    }
    return true;
}

std::string lower_case(std::string t)
{
    for (auto &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

std::string load_fixture(Store &s, std::istream &in, const std::string &name)
{
    std::string result;
    std::string err;
    bool ok = s.transaction(
        [&](std::string &) {
            std::string line;
            int lineno = 0;
            while (std::getline(in, line)) {
                ++lineno;
                if (line.find('\0') != std::string::npos) {
                    result = name + ":" + std::to_string(lineno) + ": NUL in line";
                    return false;
                }
                Words w;
                std::string e;
                if (!split_words(line, w, e)) {
                    result = name + ":" + std::to_string(lineno) + ": " + e;
                    return false;
                }
                if (w.empty() || w[0][0] == '#')
                    continue;
                const Section *sec = find_section(w[0]);
                if (!sec) {
                    result = name + ":" + std::to_string(lineno) + ": unknown record \"" + w[0] + "\"";
                    return false;
                }
                e = sec->add(s, Words(w.begin() + 1, w.end()));
                if (!e.empty()) {
                    result = name + ":" + std::to_string(lineno) + ": " + e;
                    return false;
                }
            }
            return true;
        },
        err);
    if (!ok && result.empty())
        result = name + ": " + err;
    return ok ? std::string() : result;
}

void dump(Store &s, std::ostream &out)
{
    for (const auto &sec : sections())
        for (const auto &rec : sec.dump(s)) {
            Words w{sec.keyword};
            w.insert(w.end(), rec.begin(), rec.end());
            out << join_words(w) << '\n';
        }
}

} // namespace cell
