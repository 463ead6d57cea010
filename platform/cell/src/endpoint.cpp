// The endpoint map section of the cell store.
#include <cell/endpoint.h>

#include <cctype>
#include <cstdlib>

namespace cell {

namespace {

// Five digits at most keep atoi in range, and the last test holds the value to 16 bits: "65535"
// passes, "70000" does not. Leading zeros are accepted, so "007" is 7.
bool parse_version(const std::string &t, int &v)
{
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::atoi(t.c_str());
    return v <= 65535;
}

// "<uuid>,<major>.<minor>"
bool parse_if(const std::string &t, EndpointRow &r)
{
    auto comma = t.find(',');
    // The dot is looked for after the comma, so "<uuid>,1.0" gives "1" and "0". In "<uuid>,1.2.3"
    // the minor part is "2.3", which parse_version refuses for its dot.
    auto dot = t.find('.', comma == std::string::npos ? 0 : comma);
    if (comma == std::string::npos || dot == std::string::npos)
        return false;
    // r is filled in as the parts are read, so after a false result it may hold some of them and
    // must not be used.
    r.if_uuid = lower_case(t.substr(0, comma));
    return is_uuid_text(r.if_uuid) && parse_version(t.substr(comma + 1, dot - comma - 1), r.vers_major) &&
           parse_version(t.substr(dot + 1), r.vers_minor);
}

// Cuts out what stands between an optional object part and the first colon: both
// "ncacn_ip_tcp:host" and "<uuid>@ncacn_ip_tcp:host" give "ncacn_ip_tcp".
std::string protseq_of(const std::string &binding)
{
    auto at = binding.find('@');
    std::string rest = at == std::string::npos ? binding : binding.substr(at + 1);
    return rest.substr(0, rest.find(':'));
}

// Each call adds a row: the table has no UNIQUE column, so the same record given twice is stored
// twice.
std::string add_record(Store &s, const Words &w)
{
    if (w.size() < 3 || w.size() > 4)
        return "endpoint wants <if-uuid>,<major>.<minor> <object-uuid or -> <string-binding> [annotation]";
    EndpointRow r;
    if (!parse_if(w[0], r))
        return "bad interface \"" + w[0] + "\"";
    // "-" means no object and is stored as empty text, the form that remove_record and
    // dump_records also use.
    r.object = w[1] == "-" ? "" : lower_case(w[1]);
    if (!r.object.empty() && !is_uuid_text(r.object))
        return "bad object uuid \"" + w[1] + "\"";
    r.binding = w[2];
    if (r.binding.find(':') == std::string::npos)
        return "bad string binding \"" + w[2] + "\"";
    if (w.size() == 4)
        r.annotation = w[3];
    std::string err;
    // A row added by record gets pid 0 since no process registered it. pid_ns is not named, so the
    // statement works whether or not the store has that column yet.
    Stmt st(s, "INSERT INTO endpoint(if_uuid, vers_major, vers_minor, object, binding, annotation, pid)"
               " VALUES(?,?,?,?,?,?,0)");
    st.bind(1, r.if_uuid).bind(2, (long long)r.vers_major).bind(3, (long long)r.vers_minor);
    st.bind(4, r.object).bind(5, r.binding).bind(6, r.annotation);
    st.step();
    return st.error();
}

// Each further word narrows the removal: the interface alone takes all its rows of that exact
// version, the object limits them, and the binding limits them again. No matching row is not an
// error.
std::string remove_record(Store &s, const Words &w)
{
    if (w.empty() || w.size() > 3)
        return "endpoint removal wants <if-uuid>,<major>.<minor> [object-uuid or -] [string-binding]";
    EndpointRow r;
    if (!parse_if(w[0], r))
        return "bad interface \"" + w[0] + "\"";
    // Conditions are added in the order in which they are bound below. A binding can only come
    // after an object word, so place holder 5 never appears without 4.
    std::string sql = "DELETE FROM endpoint WHERE if_uuid=? AND vers_major=? AND vers_minor=?";
    if (w.size() > 1)
        sql += " AND object=?";
    if (w.size() > 2)
        sql += " AND binding=?";
    Stmt st(s, sql.c_str());
    st.bind(1, r.if_uuid).bind(2, (long long)r.vers_major).bind(3, (long long)r.vers_minor);
    // "-" matches only rows without an object; it does not stand for any object. To match every
    // object the word has to be left out, and the binding with it.
    if (w.size() > 1)
        st.bind(4, w[1] == "-" ? std::string() : lower_case(w[1]));
    if (w.size() > 2)
        st.bind(5, w[2]);
    st.step();
    return st.error();
}

std::vector<Words> dump_records(Store &s)
{
    std::vector<Words> out;
    std::string err;
    // The pid is not part of the record, so an endpoint that a process registered comes back from
    // a dump with pid 0.
    for (const auto &r : endpoint_list(s, err)) {
        Words w{r.if_uuid + "," + std::to_string(r.vers_major) + "." + std::to_string(r.vers_minor),
                r.object.empty() ? "-" : r.object, r.binding};
        // Left out when empty, which gives the three-word form that add_record also takes.
        if (!r.annotation.empty())
            w.push_back(r.annotation);
        out.push_back(std::move(w));
    }
    return out;
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so listing pid_ns here reaches new
// stores only; add_pid_ns brings it to the others.
SectionRegistrar reg(Section{"endpoint",
                             100,
                             {"CREATE TABLE IF NOT EXISTS endpoint(id INTEGER PRIMARY KEY, if_uuid TEXT NOT NULL,"
                              " vers_major INTEGER NOT NULL, vers_minor INTEGER NOT NULL, object TEXT NOT NULL,"
                              " binding TEXT NOT NULL, annotation TEXT NOT NULL, pid INTEGER NOT NULL,"
                              " pid_ns INTEGER NOT NULL DEFAULT 0)"},
                             add_record,
                             remove_record,
                             dump_records});

// Stores made before rows knew their process's namespace lack the column: it is added
// when such a store is written, and read as 0 until then.
bool has_pid_ns(Store &s)
{
    Stmt st(s, "SELECT 1 FROM pragma_table_info('endpoint') WHERE name='pid_ns'");
    return st.step();
}

bool add_pid_ns(Store &s, std::string &err)
{
    // An existing column counts as success without running anything. When it is added, the rows
    // already there read as 0.
    return has_pid_ns(s) || s.exec("ALTER TABLE endpoint ADD COLUMN pid_ns INTEGER NOT NULL DEFAULT 0", err);
}

} // namespace

// The rows are written in one transaction, and the first failing statement ends it with its
// message. The column is added first because the insert names pid_ns.
bool endpoint_register(Store &s, const std::vector<EndpointRow> &rows, bool replace, std::string &err)
{
    return s.transaction(
        [&](std::string &e) {
            if (!add_pid_ns(s, e))
                return false;
            for (const auto &r : rows) {
                if (replace) {
                    // The minor version is left out of the match on purpose of replacing:
                    // registering version 1.1 takes the place of 1.0 for the same object, while
                    // rows of another major version stay.
                    Stmt del(s, "DELETE FROM endpoint WHERE if_uuid=? AND vers_major=? AND object=?"
                                " AND (binding=? OR binding LIKE ? OR binding LIKE ?)");
                    std::string ps = protseq_of(r.binding);
                    del.bind(1, r.if_uuid).bind(2, (long long)r.vers_major).bind(3, r.object).bind(4, r.binding);
                    // Two patterns, because a binding may start with an object: for
                    // "ncacn_ip_tcp:host" they are "ncacn_ip_tcp:%" and "%@ncacn_ip_tcp:%". An
                    // older row for the same protocol therefore goes even if its host or port
                    // differs.
                    del.bind(5, ps + ":%").bind(6, "%@" + ps + ":%");
                    del.step();
                    if (!del.error().empty()) {
                        e = del.error();
                        return false;
                    }
                }
                Stmt ins(s, "INSERT INTO endpoint(if_uuid, vers_major, vers_minor, object, binding, annotation, pid,"
                            " pid_ns) VALUES(?,?,?,?,?,?,?,?)");
                ins.bind(1, r.if_uuid).bind(2, (long long)r.vers_major).bind(3, (long long)r.vers_minor);
                ins.bind(4, r.object).bind(5, r.binding).bind(6, r.annotation).bind(7, r.pid).bind(8, r.pid_ns);
                ins.step();
                if (!ins.error().empty()) {
                    e = ins.error();
                    return false;
                }
            }
            return true;
        },
        err);
}

// Gives the number of rows removed, or -1 on failure. Unlike a replacing register, it compares the
// minor version and the exact binding. A row that is not in the table adds 0 and is no error.
int endpoint_unregister(Store &s, const std::vector<EndpointRow> &rows, std::string &err)
{
    int n = 0;
    bool ok = s.transaction(
        [&](std::string &e) {
            for (const auto &r : rows) {
                Stmt del(s, "DELETE FROM endpoint WHERE if_uuid=? AND vers_major=? AND vers_minor=?"
                            " AND object=? AND binding=?");
                del.bind(1, r.if_uuid).bind(2, (long long)r.vers_major).bind(3, (long long)r.vers_minor);
                del.bind(4, r.object).bind(5, r.binding);
                del.step();
                if (!del.error().empty()) {
                    e = del.error();
                    return false;
                }
                // SQLite reports the count of the latest statement only, so it is added up after
                // each delete.
                n += sqlite3_changes(s.db());
            }
            return true;
        },
        err);
    return ok ? n : -1;
}

std::vector<EndpointRow> endpoint_list(Store &s, std::string &err)
{
    std::vector<EndpointRow> out;
    // A store without the column is read as it is, not altered. The constant 0 stands in the same
    // position, so the loop below reads column 7 in either case.
    Stmt st(s, has_pid_ns(s) ? "SELECT if_uuid, vers_major, vers_minor, object, binding, annotation, pid, pid_ns"
                               " FROM endpoint ORDER BY id"
                             : "SELECT if_uuid, vers_major, vers_minor, object, binding, annotation, pid, 0"
                               " FROM endpoint ORDER BY id");
    while (st.step()) {
        EndpointRow r;
        r.if_uuid = st.text(0);
        r.vers_major = static_cast<int>(st.integer(1));
        r.vers_minor = static_cast<int>(st.integer(2));
        r.object = st.text(3);
        r.binding = st.text(4);
        r.annotation = st.text(5);
        r.pid = st.integer(6);
        r.pid_ns = st.integer(7);
        out.push_back(std::move(r));
    }
    err = st.error();
    return out;
}

// The same pid can be in use in several pid namespaces at once, so both numbers must match before
// a row is taken for that process.
int endpoint_drop_process(Store &s, long long pid, long long pid_ns, std::string &err)
{
    // Without the column no row says which namespace it came from, so none is removed. err is left
    // as the caller passed it.
    if (!has_pid_ns(s))
        return 0;
    Stmt del(s, "DELETE FROM endpoint WHERE pid=? AND pid_ns=?");
    del.bind(1, pid).bind(2, pid_ns);
    del.step();
    err = del.error();
    return err.empty() ? sqlite3_changes(s.db()) : -1;
}

} // namespace cell
