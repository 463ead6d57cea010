// The cell store: one SQLite database under the installation's var/ directory
// (WAL mode, busy time-out), shared by every process of the stand-in cell; in a cell of
// several hosts, the cell-wide part is a second database that every host attaches.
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

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cell {

struct CachedStatement;

using Words = std::vector<std::string>;

// The installation directory: DCELOCAL (read with secure_getenv), else /opt/dcelocal.
std::string dcelocal();
// <dcelocal>/var/dcecell.db
std::string default_path();
// default_path() for callers that ask on every call: built again only when DCELOCAL
// changes. Not shared between threads (keep one per thread, or under a lock).
class DefaultPath {
  public:
    const std::string &get();

  private:
    std::string path_;
    std::uint64_t scan_ = 0; // the look-up of the environment path_ was built from; 0: none
};
// default_path() as the calling thread's own DefaultPath gives it: for calls that ask
// on every call (the directory clerk, the fault check).
const std::string &thread_default_path();
// The cell-wide store that the hosts of a cell of several share: DCEHOST_CELL_STORE (an
// absolute path, read with secure_getenv); empty when the installation's store holds
// the whole cell (a cell of one host).
std::string cell_store_path();

class Store {
  public:
    // A connection to the store at path; with create, makes var/ and the file and every
    // section's tables. Returns null and sets err when it cannot, or when the file (or a
    // journal beside it) is a link, not a regular file, or belongs to a user other than
    // this process's user or root.
    //
    // Connections are kept per process: a Store lends one that is idle (still open on
    // the same file), else opens a new one, and its destruction gives it back. A
    // connection keeps its prepared statements, so a call that opens the store and runs
    // a few statements costs no schema reading or statement parsing after the first.
    // A Store is used by one thread at a time; separate Stores may be used at once.
    static std::unique_ptr<Store> open(const std::string &path, bool create, std::string &err);
    static std::unique_ptr<Store> open_default(bool create, std::string &err)
    {
        return open(default_path(), create, err);
    }
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    sqlite3 *db() const;
    bool exec(const char *sql, std::string &err);
    // Begins a read transaction: the statements that follow see one state of the store
    // and share one lock of it, until the Store is destroyed. Only for callers that do
    // not write through this Store.
    bool begin_read(std::string &err);
    // runs fn inside BEGIN IMMEDIATE .. COMMIT (ROLLBACK when fn returns false); inside
    // a transaction already begun, fn runs under a savepoint of it
    bool transaction(const std::function<bool(std::string &)> &fn, std::string &err);

    struct Connection; // one SQLite connection with its statement cache (store_connection.h)

  private:
    explicit Store(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> c_;
    friend class Stmt;
};

// A prepared statement with positional binds (1-based) and columns (0-based); taken
// from the connection's cache and given back reset.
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
    // the column's text without a copy, valid until the next step
    std::string_view view(int col) const;
    long long integer(int col) const;
    double real(int col) const;

  private:
    Store::Connection *c_;
    sqlite3_stmt *st_ = nullptr;
    CachedStatement *cached_ = nullptr;
    std::string err_;
};

struct Section {
    std::string keyword;
    int order;                       // dump order; lower first
    std::vector<std::string> schema; // CREATE TABLE IF NOT EXISTS ... statements
    // adds one record (the words after the keyword); returns "" or an error text
    std::function<std::string(Store &, const Words &)> add;
    // removes the records that match the words; returns "" or an error text
    std::function<std::string(Store &, const Words &)> remove;
    // every record, as words after the keyword, in dump order
    std::function<std::vector<Words>(Store &)> dump;
};

// Sections of dump orders 200-499 (namespace, registry, replicas) hold cell-wide data:
// with a cell-wide store they live there, attached to every connection as schema
// "cell" (statements name tables without schema, each table exists once). The others
// (endpoint map, dced objects, control values, faults) are the host's own. A host
// section's trigger on a cell-wide table is made as a temporary trigger of each
// connection.
bool cell_wide(const Section &s);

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
