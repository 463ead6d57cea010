// Control-interface values of the stand-in CDS server, clerk and DTS daemon.
#include <cell/control.h>
#include <cell/namespace.h>

#include <cerrno>
#include <cstdlib>

namespace cell {

namespace {

// Takes plain decimal digits only, so signs, blanks and an empty word fail, and v is left alone on
// failure. With at most 19 digits the number fits an unsigned 64-bit integer, so max decides:
// "9223372036854775808" has 19 digits but fails against 0x7fffffffffffffff. Leading zeros pass
// ("007" gives 7). max must not be negative, as it is compared unsigned.
bool parse_unsigned(const std::string &t, long long &v, long long max)
{
    if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long u = std::strtoull(t.c_str(), nullptr, 10);
    if (errno != 0 || u > static_cast<unsigned long long>(max))
        return false;
    v = static_cast<long long>(u);
    return true;
}

// Scope "-" has its time under code 0, for cdsd and cdsclerk alike; with a clearinghouse as scope,
// only cdsclerk has one, under code 2. The && belongs to the last branch of the conditional alone.
bool is_time_value(const std::string &daemon, const std::string &scope, long long code)
{
    if (daemon == "dtsd")
        return false;
    return scope == "-" ? code == 0 : daemon == "cdsclerk" && code == 2;
}

// Checks one control record and gives the value in its canonical form.
std::string check_control(const Words &w, std::string &value)
{
    // Reads w[0] to w[3] unchecked, so the caller must have made sure of four words; value is
    // written only on success.
    const std::string &daemon = w[0], &scope = w[1];
    long long code;
    if (daemon != "cdsd" && daemon != "cdsclerk" && daemon != "dtsd")
        return "bad daemon \"" + daemon + "\" (cdsd, cdsclerk or dtsd)";
    if (daemon == "dtsd" ? scope != "attr" && scope != "counter"
                         : scope != "-" && (scope.empty() || scope[0] != '/' || scope.size() > 1024))
        return "bad scope \"" + scope + "\" (" +
               (daemon == "dtsd" ? "attr or counter" : "- or a clearinghouse's full name") + ")";
    if (!parse_unsigned(w[2], code, daemon == "dtsd" && scope == "counter" ? 21 : 1000))
        return "bad code \"" + w[2] + "\"";
    // Parsing the time and writing it out again makes the stored text the one a dump and reload
    // reproduce.
    if (is_time_value(daemon, scope, code)) {
        long long stamp;
        if (!ns_parse_time(w[3], stamp))
            return "bad time \"" + w[3] + "\" (want YYYY-MM-DD-hh:mm:ss.fff)";
        value = ns_time_text(stamp);
        return "";
    }
    long long v, max = 0x7fffffffffffffffLL;
    // Attribute 11 takes 0 or 1, attribute 13 takes 0 to 2 and the rest up to 0x7fffffff; dtsd
    // counters keep the full 63-bit range.
    if (daemon == "dtsd" && scope == "attr") {
        if (code == 30)
            return "the current time (attribute 30) is the daemon's clock";
        max = code == 11 ? 1 : code == 13 ? 2 : 0x7fffffff;
    } else if (daemon == "cdsd" && scope == "-" && code == 6) {
        // 429 times 10,000,000 units a second is 4,290,000,000, just under 2^32 (4,294,967,296);
        // 430 would pass it.
        max = 429; // 100 ns units of the skew must fit one 32-bit word
    }
    if (!parse_unsigned(w[3], v, max))
        return "bad value \"" + w[3] + "\" for code " + w[2];
    // Plain digits without leading zeros, which the counting triggers can cast to an integer,
    // raise by one and store as text again.
    value = std::to_string(v);
    return "";
}

std::string add_control(Store &s, const Words &w)
{
    if (w.size() != 4)
        return "control wants <cdsd | cdsclerk | dtsd> <scope> <code> <value>";
    // value is declared before err because the call that initialises err already writes into it.
    std::string value, err = check_control(w, value);
    if (!err.empty())
        return err;
    // The key is daemon, scope and code, so a second record for the same three replaces the
    // earlier value instead of failing.
    Stmt st(s, "INSERT OR REPLACE INTO control(daemon, scope, code, value) VALUES(?,?,?,?)");
    st.bind(1, w[0]).bind(2, w[1]).bind(3, std::atoll(w[2].c_str())).bind(4, value);
    // step() returns false both when the insert is done and when it fails, so only error() tells
    // the two apart.
    st.step();
    return st.error();
}

// Removing a record that does not exist is no error: the DELETE then matches no row.
std::string remove_control(Store &s, const Words &w)
{
    if (w.size() != 3)
        return "control removal wants <daemon> <scope> <code>";
    Stmt st(s, "DELETE FROM control WHERE daemon=? AND scope=? AND code=?");
    st.bind(1, w[0]).bind(2, w[1]).bind(3, std::atoll(w[2].c_str()));
    st.step();
    return st.error();
}

// Sorting by the whole primary key makes the output independent of the order in which records were
// added.
std::vector<Words> dump_control(Store &s)
{
    std::vector<Words> out;
    Stmt st(s, "SELECT daemon, scope, code, value FROM control ORDER BY daemon, scope, code");
    while (st.step())
        out.push_back({st.text(0), st.text(1), std::to_string(st.integer(2)), st.text(3)});
    return out;
}

// Stamp 0 is kept for "-", so a written time that parses to 0 is refused; otherwise a dump would
// turn it into "-".
bool parse_stamp(const std::string &t, long long &stamp)
{
    if (t == "-") {
        stamp = 0;
        return true;
    }
    return ns_parse_time(t, stamp) && stamp != 0;
}

std::string add_server(Store &s, const Words &w)
{
    if (w.size() != 6)
        return "dtsserver wants <local | global> <name> <last-polled | -> <last-observed | -> <used | unused> "
               "<transport>";
    long long polled, observed, transport;
    if (w[0] != "local" && w[0] != "global")
        return "bad list \"" + w[0] + "\" (local or global)";
    if (w[1].empty() || w[1].size() > 1023)
        return "bad server name \"" + w[1] + "\"";
    if (!parse_stamp(w[2], polled) || !parse_stamp(w[3], observed))
        return "bad time in dtsserver \"" + w[1] + "\" (want YYYY-MM-DD-hh:mm:ss.fff or -)";
    if (w[4] != "used" && w[4] != "unused")
        return "bad use \"" + w[4] + "\" (used or unused)";
    if (!parse_unsigned(w[5], transport, 0x7fffffff))
        return "bad transport \"" + w[5] + "\"";
    // A plain insert: the same list and name given twice makes two rows, and the id SQLite assigns
    // keeps the order of adding.
    Stmt st(s, "INSERT INTO dts_server(global, name, polled, observed, used, transport) VALUES(?,?,?,?,?,?)");
    // The casts choose the integer overload of bind; a bare bool would convert equally well to
    // long long and double, and the call would be ambiguous.
    st.bind(1, (long long)(w[0] == "global")).bind(2, w[1]).bind(3, polled).bind(4, observed);
    st.bind(5, (long long)(w[4] == "used")).bind(6, transport);
    st.step();
    return st.error();
}

// Takes away every row of that name in the list, duplicates included, since the table has no
// unique key on them.
std::string remove_server(Store &s, const Words &w)
{
    if (w.size() != 2)
        return "dtsserver removal wants <local | global> <name>";
    Stmt st(s, "DELETE FROM dts_server WHERE global=? AND name=?");
    st.bind(1, (long long)(w[0] == "global")).bind(2, w[1]);
    st.step();
    return st.error();
}

// The reverse of parse_stamp, so times survive a dump and reload.
std::string stamp_text(long long stamp) { return stamp == 0 ? "-" : ns_time_text(stamp); }

// Records come out in id order, so loading them again gives the servers the same sequence.
std::vector<Words> dump_servers(Store &s)
{
    std::vector<Words> out;
    std::string err;
    for (const auto &d : dts_servers(s, err))
        out.push_back({d.global ? "global" : "local", d.name, stamp_text(d.last_polled), stamp_text(d.last_observed),
                       d.used ? "used" : "unused", std::to_string(d.transport)});
    return out;
}

// one more write on every counter of namespace writes that has a record
#define CONTROL_COUNT_WRITE                                                                                            \
    " BEGIN UPDATE control SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE"                                 \
    " (daemon='cdsd' AND code=12) OR (daemon='cdsclerk' AND scope='-' AND code=6)"                                     \
    " OR (daemon='cdsclerk' AND scope<>'-' AND code=13); END"

// after the namespace sections, whose tables the triggers watch
SectionRegistrar control(Section{
    "control",
    600,
    {"CREATE TABLE IF NOT EXISTS control(daemon TEXT NOT NULL, scope TEXT NOT NULL, code INTEGER NOT NULL,"
     " value TEXT NOT NULL, PRIMARY KEY(daemon, scope, code))",
     "CREATE TRIGGER IF NOT EXISTS control_entry_added AFTER INSERT ON ns_entry" CONTROL_COUNT_WRITE,
     "CREATE TRIGGER IF NOT EXISTS control_entry_removed AFTER DELETE ON ns_entry" CONTROL_COUNT_WRITE,
     "CREATE TRIGGER IF NOT EXISTS control_value_added AFTER INSERT ON ns_attr" CONTROL_COUNT_WRITE,
     "CREATE TRIGGER IF NOT EXISTS control_value_removed AFTER DELETE ON ns_attr" CONTROL_COUNT_WRITE},
    add_control,
    remove_control,
    dump_control});

// Order 610 puts these records after the control values in a dump and outside the cell-wide range
// 200-499, so each host keeps its own servers.
SectionRegistrar servers(Section{
    "dtsserver",
    610,
    {"CREATE TABLE IF NOT EXISTS dts_server(id INTEGER PRIMARY KEY, global INTEGER NOT NULL, name TEXT NOT NULL,"
     " polled INTEGER NOT NULL, observed INTEGER NOT NULL, used INTEGER NOT NULL, transport INTEGER NOT NULL)"},
    add_server,
    remove_server,
    dump_servers});

} // namespace

// Values are returned as text, times and numbers alike. Counters include the writes added by the
// triggers: cdsd code 12 loaded as 5 reads "6" after one namespace entry is created. If a step
// fails, the rows read so far are returned and err is set.
std::vector<ControlValue> control_values(Store &s, const std::string &daemon, std::string &err)
{
    std::vector<ControlValue> out;
    Stmt st(s, "SELECT scope, code, value FROM control WHERE daemon=? ORDER BY scope, code");
    st.bind(1, daemon);
    while (st.step())
        out.push_back({st.text(0), st.integer(1), st.text(2)});
    err = st.error();
    return out;
}

// Ordered by id, which dump_servers relies on; a polled or observed time of 0 means none was
// given.
std::vector<DtsServer> dts_servers(Store &s, std::string &err)
{
    std::vector<DtsServer> out;
    Stmt st(s, "SELECT global, name, polled, observed, used, transport FROM dts_server ORDER BY id");
    while (st.step())
        out.push_back(
            {st.integer(0) != 0, st.text(1), st.integer(2), st.integer(3), st.integer(4) != 0, st.integer(5)});
    err = st.error();
    return out;
}

} // namespace cell
