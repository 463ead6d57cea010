// The directory namespace section of the cell store.
#include <cell/namespace.h>
#include <cell/namespace_values.h>

#include <array>
#include <string_view>

namespace cell {

namespace {

// Hex digits to octets (either case); false for an odd count or a character that is no digit.
bool unhex(std::string_view hex, std::string &octets)
{
    // each character's digit value, 16 for a character that is no digit
    static const auto digit = [] {
        std::array<unsigned char, 256> t{};
        // 16 is the mark for "no digit": it is the first value that does not fit four bits, which
        // the test in the loop below relies on.
        t.fill(16);
        for (int c = 0; c < 10; ++c)
            t['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c)
            t['a' + c] = t['A' + c] = static_cast<unsigned char>(10 + c);
        return t;
    }();
    if (hex.size() % 2)
        return false;
    // Resizing keeps the memory the string already has, so a caller that decodes many values into
    // one string seldom allocates.
    octets.resize(hex.size() / 2);
    for (std::size_t i = 0; i < octets.size(); ++i) {
        // A plain char may be negative, so it is made unsigned before it is used as an index.
        unsigned hi = digit[static_cast<unsigned char>(hex[2 * i])];
        unsigned lo = digit[static_cast<unsigned char>(hex[2 * i + 1])];
        // One test covers both digits: a valid digit never sets bit 4, so the mark 16 in either
        // one lifts the combined value above 15. For "g5" it is 16 | 5, which is 21.
        if ((hi | lo) > 15) {
            octets.clear();
            return false;
        }
        octets[i] = static_cast<char>(hi << 4 | lo);
    }
    return true;
}

const char *kind_keyword(int kind)
{
    switch (kind) {
    case ns_directory:
        return "nsdir";
    case ns_object:
        return "nsobject";
    case ns_softlink:
        return "nslink";
    default:
        return "nsclearinghouse";
    }
}

// Gives an empty string on success. The root name is refused here because the schema already
// creates it.
std::string add_entry(Store &s, int kind, const Words &w)
{
    size_t want = kind == ns_softlink ? 2 : 1;
    if (w.size() != want)
        return std::string(kind_keyword(kind)) + (kind == ns_softlink ? " wants <name> <target>" : " wants <name>");
    if (!ns_valid_name(w[0]) || w[0] == "/.:")
        return "bad entry name \"" + w[0] + "\"";
    std::string err;
    // ns_create wants the directory above to exist, so records must come with parents before
    // children, the order in which dump_kind writes the directories.
    switch (ns_create(s, w[0], kind, err)) {
    case NsResult::ok:
        break;
    case NsResult::exists:
        return "entry \"" + w[0] + "\" exists";
    case NsResult::parent_missing:
        return "no directory above \"" + w[0] + "\"";
    case NsResult::parent_not_directory:
        return "the entry above \"" + w[0] + "\" is not a directory";
    default:
        return err.empty() ? "cannot add \"" + w[0] + "\"" : err;
    }
    // The target is stored as an attribute value of the link, with replace set so that a link has
    // a single target. dump_kind turns the stored form back into text with ns_full_text.
    if (kind == ns_softlink && ns_add_value(s, w[0], "CDS_LinkTarget", ns_full_form(w[1]), true, err) != NsResult::ok)
        return err.empty() ? "cannot add link target" : err;
    return "";
}

std::string remove_entry(Store &s, const Words &w)
{
    if (w.empty())
        return "removal wants <name>";
    std::string err;
    // Only a directory with entries and a database error are reported. Removing a name that does
    // not exist gives an empty string, like a success.
    NsResult r = ns_delete(s, w[0], err);
    if (r == NsResult::not_empty)
        return "directory \"" + w[0] + "\" is not empty";
    return r == NsResult::db_error ? err : "";
}

std::vector<Words> dump_kind(Store &s, int kind)
{
    std::vector<Words> out;
    // by name: a parent sorts before its children, and a reloaded cell dumps the same
    Stmt st(s, "SELECT name FROM ns_entry WHERE kind=? AND name<>'/.:' ORDER BY name");
    st.bind(1, (long long)kind);
    while (st.step()) {
        Words w{st.text(0)};
        out.push_back(std::move(w));
    }
    // The targets are looked up after the names have all been read. If a link has no readable
    // target, an empty word is added, so the record still has two words.
    if (kind == ns_softlink) {
        std::string err;
        for (auto &w : out) {
            auto v = ns_values(s, w[0], "CDS_LinkTarget", err);
            std::string target;
            w.push_back(!v.empty() && ns_full_text(v.front(), target) ? target : std::string());
        }
    }
    return out;
}

// Adds to the values already there instead of replacing them. Giving the same value twice leaves
// one row and is no error.
std::string add_attr(Store &s, const Words &w)
{
    if (w.size() != 3)
        return "nsattr wants <name> <attribute> <hex octets>";
    std::string octets, err;
    if (!ns_unhex(w[2], octets))
        return "bad hex value \"" + w[2] + "\"";
    switch (ns_add_value(s, w[0], w[1], octets, false, err)) {
    case NsResult::ok:
        return "";
    case NsResult::not_found:
        return "no entry \"" + w[0] + "\"";
    default:
        return err.empty() ? "cannot add value" : err;
    }
}

std::string remove_attr(Store &s, const Words &w)
{
    if (w.size() < 2 || w.size() > 3)
        return "nsattr removal wants <name> <attribute> [hex octets]";
    std::string octets, err;
    // octets is filled only if a third word was given. Without it a null pointer goes to
    // ns_remove_value, which then removes every value of the attribute.
    if (w.size() == 3 && !ns_unhex(w[2], octets))
        return "bad hex value \"" + w[2] + "\"";
    NsResult r = ns_remove_value(s, w[0], w[1], w.size() == 3 ? &octets : nullptr, err);
    return r == NsResult::db_error ? err : "";
}

std::vector<Words> dump_attrs(Store &s)
{
    std::vector<Words> out;
    // a link's target is written by its nslink record, directory agents by nsgda; by
    // entry, each entry's values in the order they were added (a reload keeps that order)
    Stmt st(s, "SELECT a.entry, a.attr, a.value FROM ns_attr a JOIN ns_entry e ON e.name=a.entry"
               " WHERE NOT (e.kind=4 AND a.attr='CDS_LinkTarget') ORDER BY a.entry, a.id");
    while (st.step()) {
        std::string octets, id;
        std::vector<std::string> towers;
        // A value is left out only if it is on the root, has this attribute, is valid hex and is
        // understood by ns_agent_of. One that fails any of these is written as a plain nsattr
        // record, so it is not lost from the dump.
        if (st.text(0) == "/.:" && st.text(1) == "CDS_GDAPointers" && ns_unhex(st.text(2), octets) &&
            ns_agent_of(octets, id, towers))
            continue;
        out.push_back(Words{st.text(0), st.text(1), st.text(2)});
    }
    return out;
}

// time stamps: 100 ns units since 1582-10-15 (julian day 2299160.5)
#define NS_NOW "CAST((julianday('now') - 2299160.5) * 864000000000 AS INTEGER)"

// The root is inserted with OR IGNORE, so running the schema again keeps the existing one and its
// times. Its parent is empty, so it is never listed as a child. NS_NOW counts a day as 86400
// seconds of 10,000,000 units each, which is 864000000000.
const std::vector<std::string> schema = {
    "CREATE TABLE IF NOT EXISTS ns_entry(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " parent TEXT NOT NULL, kind INTEGER NOT NULL, created INTEGER NOT NULL DEFAULT 0,"
    " updated INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS ns_entry_parent ON ns_entry(parent, name)",
    "INSERT OR IGNORE INTO ns_entry(name, parent, kind, created, updated) VALUES('/.:', '', 1, " NS_NOW ", " NS_NOW ")",
    "CREATE TABLE IF NOT EXISTS ns_attr(id INTEGER PRIMARY KEY, entry TEXT NOT NULL, attr TEXT NOT NULL,"
    " value TEXT NOT NULL, added INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS ns_attr_entry ON ns_attr(entry, attr)",
};

// Makes the section for one kind of entry. The kinds share one table, so only one section needs to
// carry the schema. kind is captured by value because the functions are used after this call has
// returned. Removal goes by name and does not look at the kind.
Section entry_section(int kind, int order, bool with_schema)
{
    return Section{kind_keyword(kind),
                   order,
                   with_schema ? schema : std::vector<std::string>{},
                   [kind](Store &s, const Words &w) { return add_entry(s, kind, w); },
                   remove_entry,
                   [kind](Store &s) { return dump_kind(s, kind); }};
}

// The directory section brings the tables for all five sections here; the others pass an empty
// schema.
SectionRegistrar dirs(entry_section(ns_directory, 200, true));
SectionRegistrar objects(entry_section(ns_object, 210, false));
SectionRegistrar links(entry_section(ns_softlink, 220, false));
SectionRegistrar clearinghouses(entry_section(ns_clearinghouse, 230, false));
SectionRegistrar attrs(Section{"nsattr", 240, {}, add_attr, remove_attr, dump_attrs});

// For statements that give no rows. err is overwritten each time and is empty after success, so an
// older message does not stay behind.
bool step_ok(Stmt &st, std::string &err)
{
    st.step();
    err = st.error();
    return err.empty();
}

// Sets the entry's updated time. A name without a row changes nothing and still gives true.
bool touch(Store &s, const std::string &name, long long now, std::string &err)
{
    Stmt st(s, "UPDATE ns_entry SET updated=? WHERE name=?");
    st.bind(1, now).bind(2, name);
    return step_ok(st, err);
}

} // namespace

// Expects a name that ns_valid_name accepts. The root has no parent and gives an empty string,
// which ns_create checks for.
std::string ns_parent(const std::string &name)
{
    if (name == "/.:")
        return "";
    auto slash = name.rfind('/');
    // Position 3 is the slash right after "/.:", so "/.:/a" belongs to the root. In "/.:/a/b" the
    // last slash is at 5 and the parent is "/.:/a".
    return slash <= 3 ? std::string("/.:") : name.substr(0, slash);
}

bool ns_valid_name(const std::string &name)
{
    if (name == "/.:")
        return true;
    // A name shorter than the prefix simply compares as different. "/.:/" and a closing slash are
    // refused here, so the loop below starts with something to read.
    if (name.compare(0, 4, "/.:/") != 0 || name.size() == 4 || name.back() == '/')
        return false;
    size_t start = 4;
    // Checks one part at a time. After the last part start is one past the length, which ends the
    // loop. Two slashes in a row give an empty part and are refused.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // The limits, 255 for a part and 1023 for the whole name, are counted in bytes, not in
        // characters.
        std::string_view part = std::string_view(name).substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255)
            return false;
        start = end + 1;
    }
    return name.size() <= 1023;
}

// False with an empty err means there is no such entry. Callers depend on this to tell not_found
// from db_error, so err has to be written on every call.
bool ns_find(Store &s, const std::string &name, NsEntry &out, std::string &err)
{
    Stmt st(s, "SELECT kind, created, updated FROM ns_entry WHERE name=?");
    st.bind(1, name);
    bool found = st.step();
    err = st.error();
    if (found) {
        out.name = name;
        out.kind = static_cast<int>(st.integer(0));
        out.created = st.integer(1);
        out.updated = st.integer(2);
    }
    return found;
}

// Does not check the spelling of the name; add_entry does that with ns_valid_name beforehand. The
// parent's updated time stays as it is.
NsResult ns_create(Store &s, const std::string &name, int kind, std::string &err)
{
    NsEntry e;
    if (ns_find(s, name, e, err))
        return NsResult::exists;
    std::string parent = ns_parent(name);
    if (parent.empty())
        return NsResult::exists;
    // e is used again and holds the parent from here on. A link above the new name is not
    // followed: it counts as parent_not_directory.
    if (!ns_find(s, parent, e, err))
        return err.empty() ? NsResult::parent_missing : NsResult::db_error;
    if (e.kind != ns_directory)
        return NsResult::parent_not_directory;
    long long now = ns_now();
    Stmt st(s, "INSERT INTO ns_entry(name, parent, kind, created, updated) VALUES(?,?,?,?,?)");
    st.bind(1, name).bind(2, parent).bind(3, (long long)kind).bind(4, now).bind(5, now);
    return step_ok(st, err) ? NsResult::ok : NsResult::db_error;
}

NsResult ns_delete(Store &s, const std::string &name, std::string &err)
{
    NsEntry e;
    if (name == "/.:" || !ns_find(s, name, e, err))
        return err.empty() ? NsResult::not_found : NsResult::db_error;
    // Only directories can have children, since ns_create refuses any other parent, so the search
    // is skipped for other kinds. One row is enough to answer it.
    if (e.kind == ns_directory) {
        Stmt c(s, "SELECT 1 FROM ns_entry WHERE parent=? LIMIT 1");
        c.bind(1, name);
        if (c.step())
            return NsResult::not_empty;
    }
    // The values and the entry go in one transaction. The tables have no foreign key to tie them
    // together, so values left behind would turn up again if the name were created later.
    bool ok = s.transaction(
        [&](std::string &e2) {
            Stmt a(s, "DELETE FROM ns_attr WHERE entry=?");
            a.bind(1, name);
            if (!step_ok(a, e2))
                return false;
            Stmt d(s, "DELETE FROM ns_entry WHERE name=?");
            d.bind(1, name);
            return step_ok(d, e2);
        },
        err);
    return ok ? NsResult::ok : NsResult::db_error;
}

// Matches the parent column, so only direct children come back and not the whole subtree. The
// index on (parent, name) finds them and already has them in name order.
std::vector<NsEntry> ns_children(Store &s, const std::string &dir, std::string &err)
{
    std::vector<NsEntry> out;
    out.reserve(64); // most directories hold a few dozen entries: no moving them while they come
    Stmt st(s, "SELECT name, kind, created, updated FROM ns_entry WHERE parent=? ORDER BY name");
    st.bind(1, dir);
    while (st.step())
        out.push_back(NsEntry{st.text(0), static_cast<int>(st.integer(1)), st.integer(2), st.integer(3)});
    err = st.error();
    return out;
}

// For callers that need only the kinds: created and updated are not read, so these entries must
// not be used for their times.
std::vector<NsEntry> ns_children_kinds(Store &s, const std::string &dir, std::string &err)
{
    std::vector<NsEntry> out;
    out.reserve(64);
    Stmt st(s, "SELECT name, kind FROM ns_entry WHERE parent=? ORDER BY name");
    st.bind(1, dir);
    while (st.step())
        out.push_back(NsEntry{st.text(0), static_cast<int>(st.integer(1))});
    err = st.error();
    return out;
}

// The caller's vector is used again: its elements are overwritten in place so that their strings
// keep their memory. Whatever it held before is gone afterwards.
void ns_children_values(Store &s, const std::string &dir, std::vector<NsEntryValue> &out, std::string &err)
{
    // One walk of the values' index over the names that begin with "dir/" (those up to
    // "dir0", '0' following '/'): no look-up per child and no sort (the index keeps each
    // attribute's values in the order they were added). A deeper entry's values are
    // skipped with a new search from past its whole subtree ("dir/child0"): below the
    // root that is nearly every value of the cell.
    const std::string below = dir + "/", end = dir + "0";
    std::string from = below;
    std::size_t n = 0;
    for (bool again = true; again;) {
        again = false;
        // Each pass starts a new statement with a later lower bound, so the walk always moves
        // forward and comes to an end.
        Stmt st(s, "SELECT entry, attr, value, added FROM ns_attr WHERE entry>=? AND entry<?"
                   " ORDER BY entry, attr, id");
        st.bind(1, from).bind(2, end);
        while (st.step()) {
            std::string_view entry = st.view(0);
            std::size_t deeper = entry.find('/', below.size());
            if (deeper != std::string_view::npos) {
                // With dir "/.:/a" and entry "/.:/a/b/c" the slash is found at 7, and the next
                // search starts from "/.:/a/b0". A sibling such as "/.:/a/b-x" has already been
                // passed, since '-' sorts before '/'. The name is copied because the view belongs
                // to the current row.
                from.assign(entry.substr(0, deeper)).push_back('0');
                again = true;
                break;
            }
            if (n == out.size())
                out.emplace_back();
            NsEntryValue &v = out[n];
            v.entry.assign(entry);
            v.attr.assign(st.view(1));
            v.value.added = st.integer(3);
            // n moves on only if the value could be decoded. Otherwise the next row overwrites the
            // same element, or the final resize cuts it off.
            if (unhex(st.view(2), v.value.octets))
                ++n;
        }
        // A pass that was broken off has not reached its end, so only the last one tells whether
        // the reading succeeded.
        if (!again)
            err = st.error();
    }
    out.resize(n);
}

// Oldest value first. Values that are not valid hex are left out. A missing entry is not told
// apart from one without values: both give an empty list and an empty err.
std::vector<NsValue> ns_timed_values(Store &s, const std::string &name, const std::string &attr, std::string &err)
{
    std::vector<NsValue> out;
    Stmt st(s, "SELECT value, added FROM ns_attr WHERE entry=? AND attr=? ORDER BY id");
    st.bind(1, name).bind(2, attr);
    while (st.step()) {
        NsValue v;
        v.added = st.integer(1);
        if (ns_unhex(st.text(0), v.octets))
            out.push_back(std::move(v));
    }
    err = st.error();
    return out;
}

std::vector<std::string> ns_values(Store &s, const std::string &name, const std::string &attr, std::string &err)
{
    std::vector<std::string> out;
    for (auto &v : ns_timed_values(s, name, attr, err))
        out.push_back(std::move(v.octets));
    return out;
}

std::vector<std::string> ns_attributes(Store &s, const std::string &name, std::string &err)
{
    std::vector<std::string> out;
    // One row for each attribute, in the order of the oldest value it still has. If that value is
    // removed, the attribute can move back in the list.
    Stmt st(s, "SELECT attr FROM ns_attr WHERE entry=? GROUP BY attr ORDER BY MIN(id)");
    st.bind(1, name);
    while (st.step())
        out.push_back(st.text(0));
    err = st.error();
    return out;
}

// With replace, the other values of the attribute are removed first and an equal one is kept with
// its place and its added time. With 01 and 02 stored, setting 02 deletes 01, updates the entry's
// time and returns at the check for an equal value. Setting 02 once more changes nothing.
NsResult ns_add_value(Store &s, const std::string &name, const std::string &attr, const std::string &value,
                      bool replace, std::string &err)
{
    NsEntry e;
    if (!ns_find(s, name, e, err))
        return err.empty() ? NsResult::not_found : NsResult::db_error;
    std::string hex = ns_hex(value);
    long long now = ns_now();
    if (replace) {
        Stmt d(s, "DELETE FROM ns_attr WHERE entry=? AND attr=? AND value<>?");
        d.bind(1, name).bind(2, attr).bind(3, hex);
        if (!step_ok(d, err))
            return NsResult::db_error;
        // The count has to be read before touch runs, because the update in touch would overwrite
        // it.
        if (sqlite3_changes(s.db()) > 0 && !touch(s, name, now, err))
            return NsResult::db_error;
    }
    Stmt c(s, "SELECT 1 FROM ns_attr WHERE entry=? AND attr=? AND value=?");
    c.bind(1, name).bind(2, attr).bind(3, hex);
    // The value is already there: nothing is written, and the entry's updated time stays as it is
    // unless the delete above changed it.
    if (c.step())
        return NsResult::ok;
    Stmt st(s, "INSERT INTO ns_attr(entry, attr, value, added) VALUES(?,?,?,?)");
    st.bind(1, name).bind(2, attr).bind(3, hex).bind(4, now);
    // The value and its entry get the same time, and the entry is touched only after the insert
    // went through.
    return step_ok(st, err) && touch(s, name, now, err) ? NsResult::ok : NsResult::db_error;
}

// A null value removes all values of the attribute. Removing something that is not there gives ok,
// and not_found is kept for a missing entry.
NsResult ns_remove_value(Store &s, const std::string &name, const std::string &attr, const std::string *value,
                         std::string &err)
{
    NsEntry e;
    if (!ns_find(s, name, e, err))
        return err.empty() ? NsResult::not_found : NsResult::db_error;
    Stmt st(s, value ? "DELETE FROM ns_attr WHERE entry=? AND attr=? AND value=?"
                     : "DELETE FROM ns_attr WHERE entry=? AND attr=?");
    st.bind(1, name).bind(2, attr);
    if (value)
        st.bind(3, ns_hex(*value));
    if (!step_ok(st, err))
        return NsResult::db_error;
    // The count is read first, and touch runs only if a row was really deleted, so a removal
    // without effect leaves the updated time alone.
    return sqlite3_changes(s.db()) == 0 || touch(s, name, ns_now(), err) ? NsResult::ok : NsResult::db_error;
}

NsResult ns_set_times(Store &s, const std::string &name, long long created, long long updated, std::string &err)
{
    Stmt st(s, "UPDATE ns_entry SET created=?, updated=? WHERE name=?");
    st.bind(1, created).bind(2, updated).bind(3, name);
    if (!step_ok(st, err))
        return NsResult::db_error;
    // SQLite also counts a matched row whose values stay the same, so 0 can only mean that there
    // is no such entry.
    return sqlite3_changes(s.db()) ? NsResult::ok : NsResult::not_found;
}

// Always writes small letters. Stored values are compared as text in SQL, so the same octets must
// always give the same hex.
std::string ns_hex(const std::string &octets)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(octets.size() * 2);
    // Taken as unsigned so that the shift stays within 0 to 15: the octet 0xaf gives "af".
    for (unsigned char c : octets) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The inner function takes a view, which lets ns_children_values decode a column without first
// copying it into a string.
bool ns_unhex(const std::string &hex, std::string &octets) { return unhex(hex, octets); }

} // namespace cell
