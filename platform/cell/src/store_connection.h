// One SQLite connection of the cell store, with the statements it has prepared, and the
// process's pool of idle connections.
#pragma once

#include <cell/store.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace cell {

// A statement a connection keeps prepared, and whether a Stmt has it now.
struct CachedStatement {
    std::string sql;
    sqlite3_stmt *st;
    bool busy;
};

struct Store::Connection {
    Connection(sqlite3 *db, std::string path, dev_t dev, ino_t ino);
    ~Connection(); // finalizes the statements and closes
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    using Cached = CachedStatement;
    // A prepared statement for sql: the cached one when it is free (its entry in slot),
    // else a new one (cached when there is room, else slot is null); null with err on a
    // syntax error.
    sqlite3_stmt *take(const char *sql, Cached *&slot, std::string &err);
    // Resets a cached statement for its next use; finalizes any other.
    void give_back(sqlite3_stmt *st, Cached *slot);

    sqlite3 *const db;
    const std::string path;
    const dev_t dev; // the file the connection is open on
    const ino_t ino;
    const unsigned opener;      // a connection belongs to the process that opened it (opening_process)
    bool schema_ready = false;  // every section's tables made (or found) through it
    bool fault_changed = false; // by the transaction in progress

  private:
    // A connection serves one thread at a time (it is opened without SQLite's own
    // locking), so its cache needs no lock either.
    std::map<std::string, Cached, std::less<>> cache_;
    // The same entries by the address of the text they were asked for with: callers
    // pass string literals, so the address finds the entry without comparing texts
    // along a search (the text is still compared once, as an address may be reused).
    std::unordered_map<const char *, Cached *> by_address_;
};

// Which process this is: a number that changes in the child at every fork.
unsigned opening_process();

// An idle connection of this process open on the file (dev, ino) at path; null when
// there is none. Connections on a file that is no longer at path are set aside unclosed
// (closing one would remove, by name, the log of the store now at the path).
std::unique_ptr<Store::Connection> pool_take(const std::string &path, dev_t dev, ino_t ino);
// Keeps the connection for the next Store of its file (rolled back if a transaction was
// left open), or closes it when enough are idle or the process is exiting.
void pool_give(std::unique_ptr<Store::Connection> c);

} // namespace cell
