// The host daemon's section of the cell store: server configurations, host data entries
// and the login validation service's state.
#include <cell/dced.h>

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace cell {

namespace {

// Limit in bytes for one stored text. good_text applies it to each word by itself, so the joined
// arguments or data lines of one entry may be longer in total.
constexpr size_t max_text = 1024;

// "-": a new random (version 4) UUID; otherwise the given one in lower case
bool object_uuid(const std::string &word, std::string &out)
{
    // A given uuid is lowered before it is checked and stored, because the find functions lower
    // their uuid key too and SQL compares the text exactly.
    if (word != "-") {
        out = lower_case(word);
        return is_uuid_text(out);
    }
    unsigned char b[16];
    // RAND_bytes gives 1 only on success. Any other result fails the add, so no id is made from
    // bytes that were never filled.
    if (RAND_bytes(b, sizeof b) != 1)
        return false;
    // Byte 6 gets the version in its high half and byte 8 the variant in its top two bits: 0xab
    // becomes 0x4b, and 0xff becomes 0xbf. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, four hyphens and the closing zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    out = text;
    return true;
}

// Line ends are refused because join_lines puts one word on each line: a word holding one would
// come back from split_lines as two. Arguments and data lines may be empty, names may not.
bool good_text(const std::string &t, bool may_be_empty = false)
{
    return (may_be_empty || !t.empty()) && t.size() <= max_text && t.find_first_of("\n\r") == std::string::npos &&
           t.find('\0') == std::string::npos;
}

bool parse_id(const std::string &t, long long &v)
{
    // 2147483647 has ten digits, so the length test keeps atoll in range, and the last test then
    // refuses ten-digit values above it, such as 2147483648. Signs and blanks fail as non-digits.
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::atoll(t.c_str());
    return v <= 0x7fffffff;
}

// Empty parts are kept, so "user:a,,group:b" gives three words and good_acl_entry refuses the
// middle one. "-" gives no entries at all, while an empty text gives one empty entry.
Words split_acl(const std::string &text)
{
    Words out;
    if (text == "-")
        return out;
    size_t start = 0;
    // The index runs one past the last character so that the end of the text closes the last word
    // just as a comma does.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Takes "user:joe" but refuses "user:" for its missing name and "user:a:b" for the second colon. A
// comma cannot stand in a name since split_acl cuts there.
bool good_acl_entry(const std::string &e)
{
    if (e == "any_other" || e == "unauthenticated")
        return true;
    for (const char *kind : {"user:", "group:"}) {
        std::string k = kind;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (e.rfind(k, 0) == 0)
            return e.size() > k.size() && e.find_first_of(" \t:,", k.size()) == std::string::npos;
    }
    return false;
}

// several words kept in one column, one word a line (words hold no line ends)
std::string join_lines(const Words &w, size_t from)
{
    // Each word is closed by a line end, not merely separated by one. That keeps one empty word
    // ("\n") apart from no words at all ("").
    std::string out;
    for (size_t i = from; i < w.size(); ++i)
        out += w[i] + "\n";
    return out;
}

// Undoes join_lines: "a\n\nb\n" gives "a", an empty word and "b". Text after the last line end
// would be dropped, but join_lines never leaves such text.
Words split_lines(const std::string &text)
{
    Words out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Returns an empty string on success and a message otherwise. The checks all come before the
// insert, so a bad record changes nothing. A uuid or name already in the table breaks a UNIQUE
// column and comes back as the statement's error.
std::string add_srvrconf(Store &s, const Words &w)
{
    if (w.size() < 6)
        return "srvrconf wants <uuid or -> <name> <program> <entry-name or -> <uid> <gid> [argument...]";
    std::string uuid;
    if (!object_uuid(w[0], uuid))
        return "bad uuid \"" + w[0] + "\"";
    if (!good_text(w[1]) || w[1].find_first_of(" \t") != std::string::npos)
        return "bad server name \"" + w[1] + "\"";
    if (!good_text(w[2]) || !good_text(w[3]))
        return "bad program or entry name";
    long long uid = 0, gid = 0;
    if (!parse_id(w[4], uid) || !parse_id(w[5], gid))
        return "bad uid or gid";
    for (size_t i = 6; i < w.size(); ++i)
        if (!good_text(w[i], true))
            return "bad argument \"" + w[i] + "\"";
    Stmt st(s, "INSERT INTO dced_srvrconf(uuid, name, program, entryname, uid, gid, args) VALUES(?,?,?,?,?,?,?)");
    // The entry name column is NOT NULL, so "-" (no entry name) is kept as empty text.
    // dump_srvrconf turns empty back into "-", which good_text accepts when the record is read
    // again.
    st.bind(1, uuid).bind(2, w[1]).bind(3, w[2]).bind(4, w[3] == "-" ? std::string() : w[3]);
    st.bind(5, uid).bind(6, gid).bind(7, join_lines(w, 6));
    st.step();
    return st.error();
}

std::string add_hostdata(Store &s, const Words &w)
{
    if (w.size() < 4)
        return "hostdata wants <uuid or -> <name> <file or binary> <acl> [line...]";
    std::string uuid;
    if (!object_uuid(w[0], uuid))
        return "bad uuid \"" + w[0] + "\"";
    if (!good_text(w[1]) || w[1].find_first_of(" \t") != std::string::npos)
        return "bad entry name \"" + w[1] + "\"";
    if (w[2] != "file" && w[2] != "binary")
        return "bad data kind \"" + w[2] + "\" (file or binary)";
    // The entries are split here only to check them. The acl column gets the word as it was given,
    // "-" included, and hostdata_row splits it again on reading.
    for (const auto &e : split_acl(w[3]))
        if (!good_acl_entry(e))
            return "bad acl entry \"" + e + "\" (user:<name>, group:<name>, any_other, unauthenticated)";
    for (size_t i = 4; i < w.size(); ++i)
        if (!good_text(w[i], true))
            return "bad data line \"" + w[i] + "\"";
    Stmt st(s, "INSERT INTO dced_hostdata(uuid, name, kind, acl, data) VALUES(?,?,?,?,?)");
    st.bind(1, uuid).bind(2, w[1]).bind(3, w[2]).bind(4, w[3]).bind(5, join_lines(w, 4));
    st.step();
    return st.error();
}

// The statement must have exactly one place holder, for the name. A name that matches no row is
// not an error: the result is then empty, as after a real removal.
std::string remove_by_name(Store &s, const char *sql, const char *what, const Words &w)
{
    if (w.size() != 1)
        return std::string(what) + " removal wants <name>";
    Stmt st(s, sql);
    st.bind(1, w[0]);
    st.step();
    return st.error();
}

// The column numbers follow the order in srvrconf_columns, so a change to one must be made in the
// other.
SrvrconfRow srvrconf_row(const Stmt &st)
{
    SrvrconfRow r;
    r.uuid = st.text(0);
    r.name = st.text(1);
    r.program = st.text(2);
    r.entryname = st.text(3);
    r.uid = st.integer(4);
    r.gid = st.integer(5);
    r.args = split_lines(st.text(6));
    return r;
}

// Tied in the same way to hostdata_columns. Both the acl and the data lines are taken apart here,
// so callers get lists and not the stored text.
HostdataRow hostdata_row(const Stmt &st)
{
    HostdataRow r;
    r.uuid = st.text(0);
    r.name = st.text(1);
    r.kind = st.text(2);
    r.acl = split_acl(st.text(3));
    r.lines = split_lines(st.text(4));
    return r;
}

// Ends in a blank so that a WHERE or ORDER BY clause can be added directly; the same holds for
// hostdata_columns.
const char *srvrconf_columns = "SELECT uuid, name, program, entryname, uid, gid, args FROM dced_srvrconf ";
const char *hostdata_columns = "SELECT uuid, name, kind, acl, data FROM dced_hostdata ";

// The words come out in the order add_srvrconf takes them, so a dumped record can be added again
// with the same uuid.
std::vector<Words> dump_srvrconf(Store &s)
{
    std::string err;
    std::vector<Words> out;
    for (const auto &r : srvrconf_list(s, err)) {
        Words w{r.uuid,
                r.name,
                r.program,
                r.entryname.empty() ? "-" : r.entryname,
                std::to_string(r.uid),
                std::to_string(r.gid)};
        w.insert(w.end(), r.args.begin(), r.args.end());
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<Words> dump_hostdata(Store &s)
{
    std::vector<Words> out;
    // Reads the columns itself instead of going through hostdata_row, because the record needs the
    // acl as the one word that was stored.
    Stmt st(s, (std::string(hostdata_columns) + "ORDER BY seq").c_str());
    while (st.step()) {
        Words w{st.text(0), st.text(1), st.text(2), st.text(3)};
        for (auto &l : split_lines(st.text(4)))
            w.push_back(l);
        out.push_back(std::move(w));
    }
    return out;
}

std::string set_secval(Store &s, const Words &w)
{
    if (w.size() != 1 || (w[0] != "active" && w[0] != "inactive"))
        return "secval wants active or inactive";
    // The key is fixed at 1 and the table's CHECK allows no other, so there is at most one row and
    // a new setting replaces the old one.
    Stmt st(s, "INSERT OR REPLACE INTO dced_secval(one, active) VALUES(1, ?)");
    st.bind(1, (long long)(w[0] == "active"));
    st.step();
    return st.error();
}

// UNIQUE on both uuid and name is what lets srvrconf_find stop at the first row, whichever key it
// is given.
SectionRegistrar srvrconf_section(Section{
    "srvrconf",
    500,
    {"CREATE TABLE IF NOT EXISTS dced_srvrconf(seq INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE,"
     " name TEXT NOT NULL UNIQUE, program TEXT NOT NULL, entryname TEXT NOT NULL, uid INTEGER NOT NULL,"
     " gid INTEGER NOT NULL, args TEXT NOT NULL)"},
    add_srvrconf,
    [](Store &s, const Words &w) { return remove_by_name(s, "DELETE FROM dced_srvrconf WHERE name=?", "srvrconf", w); },
    dump_srvrconf});

SectionRegistrar hostdata_section(Section{
    "hostdata",
    510,
    {"CREATE TABLE IF NOT EXISTS dced_hostdata(seq INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE,"
     " name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, acl TEXT NOT NULL, data TEXT NOT NULL)"},
    add_hostdata,
    [](Store &s, const Words &w) { return remove_by_name(s, "DELETE FROM dced_hostdata WHERE name=?", "hostdata", w); },
    dump_hostdata});

SectionRegistrar secval_section(Section{
    "secval",
    520,
    {"CREATE TABLE IF NOT EXISTS dced_secval(one INTEGER PRIMARY KEY CHECK(one = 1), active INTEGER NOT NULL)"},
    set_secval,
    [](Store &s, const Words &) {
        // Removing the row does not switch the service off: without a row secval_active answers
        // true.
        Stmt st(s, "DELETE FROM dced_secval");
        st.step();
        return st.error();
    },
    [](Store &s) {
        std::vector<Words> out;
        Stmt st(s, "SELECT active FROM dced_secval");
        // With no row nothing is dumped, so a store that never had a setting does not gain one
        // when its dump is loaded.
        if (st.step())
            out.push_back({st.integer(0) ? "active" : "inactive"});
        return out;
    }});

} // namespace

// Rows come in seq order. After a failed read err holds the message and the result holds the rows
// read before it, so err must be looked at even when rows came back.
std::vector<SrvrconfRow> srvrconf_list(Store &s, std::string &err)
{
    std::vector<SrvrconfRow> out;
    Stmt st(s, (std::string(srvrconf_columns) + "ORDER BY seq").c_str());
    while (st.step())
        out.push_back(srvrconf_row(st));
    err = st.error();
    return out;
}

std::vector<HostdataRow> hostdata_list(Store &s, std::string &err)
{
    std::vector<HostdataRow> out;
    Stmt st(s, (std::string(hostdata_columns) + "ORDER BY seq").c_str());
    while (st.step())
        out.push_back(hostdata_row(st));
    err = st.error();
    return out;
}

// False with an empty err means no such row; false with a message means the read failed. out is
// written only when a row was found.
bool srvrconf_find(Store &s, DcedKey by, const std::string &key, SrvrconfRow &out, std::string &err)
{
    Stmt st(s, (std::string(srvrconf_columns) + (by == DcedKey::uuid ? "WHERE uuid=?" : "WHERE name=?")).c_str());
    // Uuids are stored in lower case, so the key is lowered to match. Names are compared just as
    // given.
    st.bind(1, by == DcedKey::uuid ? lower_case(key) : key);
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = srvrconf_row(st);
    return true;
}

// Gives the same two kinds of false as srvrconf_find: not found with err empty, or a failed read
// with err set.
bool hostdata_find(Store &s, DcedKey by, const std::string &key, HostdataRow &out, std::string &err)
{
    Stmt st(s, (std::string(hostdata_columns) + (by == DcedKey::uuid ? "WHERE uuid=?" : "WHERE name=?")).c_str());
    st.bind(1, by == DcedKey::uuid ? lower_case(key) : key);
    if (!st.step()) {
        err = st.error();
        return false;
    }
    out = hostdata_row(st);
    return true;
}

bool secval_active(Store &s, std::string &err)
{
    Stmt st(s, "SELECT active FROM dced_secval");
    // The answer when no row exists, that is, when nobody has set the state. A failed read gives
    // true as well, and err then tells the two apart.
    bool active = true;
    if (st.step())
        active = st.integer(0) != 0;
    err = st.error();
    return active;
}

} // namespace cell
