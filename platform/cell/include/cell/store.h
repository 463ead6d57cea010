// The cell store: one SQLite database under the installation's var/ directory
// (WAL mode, busy time-out), shared by every process of the stand-in cell.
//
// The store is made of sections. A section owns one or more tables and one keyword of
// the fixture file; it registers itself from its own source file with a static
// SectionRegistrar, so a new part of the cell (registry, namespace, ...) adds a file
// and touches nothing else.
//
// Fixture file: one record per line, "keyword word word ...", '#' starts a comment
// line. A word holding blanks, quotes, backslashes or '#', or an empty word, is written
// in double quotes with \" and \\ escapes. dump() writes every section's records in
// section order, each in its canonical form, so a canonical fixture dumps identically.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace cell {

using Words = std::vector<std::string>;

// The installation directory: DCELOCAL (read with secure_getenv), else /opt/dcelocal.
std::string dcelocal();
// <dcelocal>/var/dcecell.db
std::string default_path();

class Store {
public:
    // Opens the store at path; with create, makes var/ and the file and every
    // section's tables. Returns null and sets err when it cannot.
    static std::unique_ptr<Store> open(const std::string &path, bool create, std::string &err);
    static std::unique_ptr<Store> open_default(bool create, std::string &err)
    {
        return open(default_path(), create, err);
    }
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    sqlite3 *db() const { return db_; }
    bool exec(const char *sql, std::string &err);
    // runs fn inside BEGIN IMMEDIATE .. COMMIT (ROLLBACK when fn returns false); inside
    // a transaction already begun, fn runs under a savepoint of it
    bool transaction(const std::function<bool(std::string &)> &fn, std::string &err);

private:
    Store(sqlite3 *db, std::string path) : db_(db), path_(std::move(path)) {}
    static void on_update(void *self, int op, const char *db, const char *table, sqlite3_int64 row);
    static int on_commit_written(void *self, sqlite3 *db, const char *name, int wal_pages);
    static void on_rollback(void *self);
    sqlite3 *db_;
    std::string path_;
    bool fault_changed_ = false; // by the transaction in progress
};

// A prepared statement with positional binds (1-based) and columns (0-based).
class Stmt {
public:
    Stmt(Store &s, const char *sql);
    ~Stmt();
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    bool ok() const { return st_ != nullptr; }
    const std::string &error() const { return err_; }
    Stmt &bind(int i, const std::string &v);
    Stmt &bind(int i, long long v);
    Stmt &bind(int i, double v);
    // true while a row is available; false at the end or on error (see error())
    bool step();
    std::string text(int col) const;
    long long integer(int col) const;
    double real(int col) const;

private:
    sqlite3_stmt *st_ = nullptr;
    std::string err_;
};

struct Section {
    std::string keyword;
    int order;                     // dump order; lower first
    std::vector<std::string> schema; // CREATE TABLE IF NOT EXISTS ... statements
    // adds one record (the words after the keyword); returns "" or an error text
    std::function<std::string(Store &, const Words &)> add;
    // removes the records that match the words; returns "" or an error text
    std::function<std::string(Store &, const Words &)> remove;
    // every record, as words after the keyword, in dump order
    std::function<std::vector<Words>(Store &)> dump;
};

void register_section(Section s);
const std::vector<Section> &sections();
const Section *find_section(const std::string &keyword);

struct SectionRegistrar {
    explicit SectionRegistrar(Section s) { register_section(std::move(s)); }
};

// Splits one fixture line into words; false with err on an unterminated quote.
bool split_words(const std::string &line, Words &out, std::string &err);
// Joins words, quoting where needed.
std::string join_words(const Words &words);

// Whether t is a UUID in its 36-character text form (either case).
bool is_uuid_text(const std::string &t);
// t with ASCII letters in lower case.
std::string lower_case(std::string t);

// Adds every record of the fixture text; stops at the first bad line and returns
// "<name>:<line>: <error>", else "". Runs in one transaction.
std::string load_fixture(Store &s, std::istream &in, const std::string &name);
void dump(Store &s, std::ostream &out);

} // namespace cell
