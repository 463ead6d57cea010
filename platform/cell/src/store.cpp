// The cell store's connection, statements, section registry and fixture codec.
#include <cell/store.h>

#include <cell/fault.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

namespace cell {

std::string dcelocal()
{
    const char *d = secure_getenv("DCELOCAL");
    return d && *d ? d : "/opt/dcelocal";
}

std::string default_path()
{
    return dcelocal() + "/var/dcecell.db";
}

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
    auto at = std::upper_bound(r.begin(), r.end(), s.order,
                               [](int o, const Section &e) { return o < e.order; });
    r.insert(at, std::move(s));
}

const std::vector<Section> &sections()
{
    return registry();
}

const Section *find_section(const std::string &keyword)
{
    for (const auto &s : registry())
        if (s.keyword == keyword)
            return &s;
    return nullptr;
}

std::unique_ptr<Store> Store::open(const std::string &path, bool create, std::string &err)
{
    if (create) {
        auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            std::string dir = path.substr(0, slash);
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
                err = dir + ": " + std::strerror(errno);
                return nullptr;
            }
        }
    }
    if (create) {
        // the registry's password hashes live here: owner only (the journal files
        // SQLite makes beside it take the same mode)
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = path + ": " + std::strerror(errno);
            return nullptr;
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077))
            fchmod(fd, 0600);
        ::close(fd);
    }
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        err = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    std::unique_ptr<Store> s(new Store(db, path));
    // a committed change of the fault table raises its generation (after the commit,
    // so that a reader who sees the new generation reads the new table)
    sqlite3_update_hook(db, &Store::on_update, s.get());
    sqlite3_rollback_hook(db, &Store::on_rollback, s.get());
    sqlite3_wal_hook(db, &Store::on_commit_written, s.get());
    if (create) {
        if (!s->exec("PRAGMA journal_mode=WAL", err))
            return nullptr;
        bool ok = s->transaction([&](std::string &e) {
            for (const auto &sec : sections())
                for (const auto &sql : sec.schema)
                    if (!s->exec(sql.c_str(), e))
                        return false;
            return true;
        }, err);
        if (!ok)
            return nullptr;
        raise_fault_generation(path); // a store made anew may hold another table
    }
    return s;
}

void Store::on_update(void *self, int, const char *, const char *table, sqlite3_int64)
{
    if (table && std::strcmp(table, "fault") == 0)
        static_cast<Store *>(self)->fault_changed_ = true;
}

void Store::on_rollback(void *self)
{
    static_cast<Store *>(self)->fault_changed_ = false;
}

int Store::on_commit_written(void *self, sqlite3 *db, const char *name, int wal_pages)
{
    auto *s = static_cast<Store *>(self);
    if (s->fault_changed_) {
        s->fault_changed_ = false;
        raise_fault_generation(s->path_);
    }
    // this hook takes the place of SQLite's automatic checkpoint: do what it would
    if (wal_pages >= 1000)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

Store::~Store()
{
    sqlite3_close(db_);
}

bool Store::exec(const char *sql, std::string &err)
{
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        err = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool Store::transaction(const std::function<bool(std::string &)> &fn, std::string &err)
{
    if (!sqlite3_get_autocommit(db_)) {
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

Stmt::Stmt(Store &s, const char *sql)
{
    if (sqlite3_prepare_v2(s.db(), sql, -1, &st_, nullptr) != SQLITE_OK) {
        err_ = sqlite3_errmsg(s.db());
        sqlite3_finalize(st_);
        st_ = nullptr;
    }
}

Stmt::~Stmt()
{
    sqlite3_finalize(st_);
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

long long Stmt::integer(int col) const
{
    return sqlite3_column_int64(st_, col);
}

double Stmt::real(int col) const
{
    return sqlite3_column_double(st_, col);
}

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
    bool ok = s.transaction([&](std::string &) {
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
    }, err);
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
