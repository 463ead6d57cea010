// The registry's replicas and the foreign cells it knows.
#include <cell/registry_replica.h>

#include "registry_fields.h"

namespace cell {

namespace {

// Keeps two lists, the replicas of this cell's registry and the names of foreign cells, each in
// its own table. The add functions check each word before inserting, with parse_count setting an
// upper bound on the numbers, and leave duplicate names to the UNIQUE constraints. The dump
// functions build their words from replica_list and foreign_cells, the same readers the rest of
// the program can call, so both see the same rows in id order.
bool parse_count(const std::string &t, long long &v, long long max) { return parse_number(t, v, 0) && v <= max; }

std::string add_replica(Store &s, const Words &w)
{
    if (w.size() != 6)
        return "replica wants <name> <master | replica> <state> <last-update> <update-seqno> <address | ->";
    // The emptiness test comes first because the next one reads w[0][0]. Blanks and line breaks
    // are refused anywhere in the name.
    if (w[0].empty() || w[0][0] != '/' || w[0].size() > 1024 || w[0].find_first_of(" \t\r\n") != std::string::npos)
        return "bad replica name \"" + w[0] + "\" (a name within the cell, beginning with /)";
    if (w[1] != "master" && w[1] != "replica")
        return "bad replica role \"" + w[1] + "\" (master or replica)";
    // The bounds differ by field: the state fits one byte, the time a signed 32-bit value and the
    // sequence number an unsigned one, so 4294967295 is still accepted as a sequence number but
    // not as a time.
    long long state = 0, last = 0, seqno = 0;
    if (!parse_count(w[2], state, 255))
        return "bad replica state \"" + w[2] + "\"";
    if (!parse_count(w[3], last, 0x7fffffff))
        return "bad last-update time \"" + w[3] + "\"";
    if (!parse_count(w[4], seqno, 0xffffffffLL))
        return "bad update sequence number \"" + w[4] + "\"";
    // Excluding the colon and brackets rules out a port suffix as well as IPv6 notation. A lone
    // "-" passes and is stored below as an empty address.
    if (w[5].empty() || w[5].size() > 255 || w[5].find_first_of(" \t\r\n:@[]") != std::string::npos)
        return "bad replica address \"" + w[5] + "\"";
    // The table has no constraint on the number of masters, so this query is what refuses a second
    // one, and it has to run before the INSERT. Adding a different master means removing the
    // present one first.
    if (w[1] == "master") {
        Stmt m(s, "SELECT name FROM rgy_replica WHERE master=1");
        if (m.step())
            return "the cell already has a master replica, \"" + m.text(0) + "\"";
    }
    Stmt st(s, "INSERT INTO rgy_replica(name, master, state, last_update, seqno, address) VALUES(?,?,?,?,?,?)");
    // The role is stored as 1 or 0, the form the master=1 query above and replica_list rely on.
    st.bind(1, w[0]).bind(2, (long long)(w[1] == "master")).bind(3, state).bind(4, last).bind(5, seqno);
    st.bind(6, w[5] == "-" ? std::string() : w[5]);
    st.step();
    return st.error();
}

std::string remove_replica(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "replica removal wants <name>";
    Stmt st(s, "DELETE FROM rgy_replica WHERE name=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_replicas(Store &s)
{
    std::vector<Words> out;
    std::string err;
    // Reverses the conversions of add_replica: the flag becomes the role word again and an empty
    // address becomes "-", since add_replica refuses an empty word there.
    for (const auto &r : replica_list(s, err))
        out.push_back({r.name, r.master ? "master" : "replica", std::to_string(r.state), std::to_string(r.last_update),
                       std::to_string(r.seqno), r.address.empty() ? "-" : r.address});
    return out;
}

std::string add_cell(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "cell wants <global cell name>";
    const std::string &n = w[0];
    // The prefix takes 5 characters, so a length of at least 6 demands something after it.
    // Searching from position 5 skips the prefix's own slashes: "/.../abc" passes, "/.../a/b" does
    // not.
    if (n.size() < 6 || n.size() > 1024 || n.compare(0, 5, "/.../") != 0 ||
        n.find_first_of(" \t\r\n", 5) != std::string::npos || n.find('/', 5) != std::string::npos)
        return "bad cell name \"" + n + "\" (/.../<cell>)";
    Stmt st(s, "INSERT INTO rgy_cell(name) VALUES(?)");
    st.bind(1, n);
    st.step();
    return st.error();
}

std::string remove_cell(Store &s, const Words &w)
{
    if (w.size() != 1)
        return "cell removal wants <global cell name>";
    Stmt st(s, "DELETE FROM rgy_cell WHERE name=?");
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

std::vector<Words> dump_cells(Store &s)
{
    std::vector<Words> out;
    std::string err;
    for (const auto &c : foreign_cells(s, err))
        out.push_back({c});
    return out;
}

SectionRegistrar cells(Section{
    "cell",
    350,
    {"CREATE TABLE IF NOT EXISTS rgy_cell(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"},
    add_cell,
    remove_cell,
    dump_cells});

SectionRegistrar replicas(Section{
    "replica",
    360,
    {"CREATE TABLE IF NOT EXISTS rgy_replica(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
     " master INTEGER NOT NULL, state INTEGER NOT NULL, last_update INTEGER NOT NULL,"
     " seqno INTEGER NOT NULL, address TEXT NOT NULL)"},
    add_replica,
    remove_replica,
    dump_replicas});

} // namespace

std::vector<ReplicaRow> replica_list(Store &s, std::string &err)
{
    std::vector<ReplicaRow> out;
    Stmt st(s, "SELECT id, name, master, state, last_update, seqno, address FROM rgy_replica ORDER BY id");
    // The order of the values must follow the members of ReplicaRow, and the numbers must follow
    // the SELECT, where id is column 0.
    while (st.step())
        out.push_back(
            {st.integer(0), st.text(1), st.integer(2) != 0, st.integer(3), st.integer(4), st.integer(5), st.text(6)});
    // step gives false at the end of the rows and on failure alike, so the error is read after the
    // loop. If it is set, out may hold only the rows read before the failure.
    err = st.error();
    return out;
}

// True for 4 to 9 and for 12; 3, 10 and 11 are false, as is any higher state that add_replica lets
// in up to 255.
bool replica_serving(long long state) { return (state >= 4 && state <= 9) || state == 12; }

std::vector<std::string> foreign_cells(Store &s, std::string &err)
{
    std::vector<std::string> out;
    Stmt st(s, "SELECT name FROM rgy_cell ORDER BY id");
    while (st.step())
        out.push_back(st.text(0));
    // Assigned on success too, so an old message in err does not survive the call.
    err = st.error();
    return out;
}

} // namespace cell
