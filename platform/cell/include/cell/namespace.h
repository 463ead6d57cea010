// The directory namespace of the cell store: entries (directories, objects, soft links,
// clearinghouses) and their attribute values, shared by the CDS clerk calls and the RPC
// name service. Names are stored cell-relative in the form "/.:/a/b"; "/.:" is the root
// directory and always exists. Attribute values are octet strings, kept in the order
// they were added.
//
// Fixture records:
//   nsdir <name>
//   nsobject <name>
//   nslink <name> <target>              (the target is the CDS_LinkTarget value)
//   nsclearinghouse <name>
//   nsattr <name> <attribute> <hex octets>
//   nstime <name> <created> <updated>   (UTC, "YYYY-MM-DD-hh:mm:ss.fff")
//
// Every entry keeps when it was created and last updated, and every value when it was
// added, as time stamps: 100-nanosecond units since 1582-10-15 00:00:00 UTC.
#pragma once

#include <cell/store.h>

#include <ctime>

namespace cell {

enum NsKind { ns_directory = 1, ns_object = 2, ns_softlink = 4, ns_clearinghouse = 5 };

enum class NsResult { ok, exists, not_found, parent_missing, parent_not_directory, not_empty, wrong_kind, db_error };

struct NsEntry {
    std::string name;
    int kind = 0;
    long long created = 0; // time stamps (see above)
    long long updated = 0;
};

struct NsValue {
    std::string octets;
    long long added = 0; // time stamp
};

// "/.:/a/b" -> "/.:/a"; "/.:/a" -> "/.:"; "" for the root.
std::string ns_parent(const std::string &name);
// True for "/.:" or "/.:/" followed by non-empty components without "." or "..".
bool ns_valid_name(const std::string &name);

bool ns_find(Store &s, const std::string &name, NsEntry &out, std::string &err);
// Creates the entry; its parent must be an existing directory.
NsResult ns_create(Store &s, const std::string &name, int kind, std::string &err);
// Removes the entry and its values; a directory must have no children.
NsResult ns_delete(Store &s, const std::string &name, std::string &err);
// Entries directly below dir, by name.
std::vector<NsEntry> ns_children(Store &s, const std::string &dir, std::string &err);
// The same with names and kinds only (times left 0): a listing reads less per entry.
std::vector<NsEntry> ns_children_kinds(Store &s, const std::string &dir, std::string &err);
// Every value of one attribute, in the order added.
std::vector<std::string> ns_values(Store &s, const std::string &name, const std::string &attr, std::string &err);
// The same with the time each value was added.
std::vector<NsValue> ns_timed_values(Store &s, const std::string &name, const std::string &attr, std::string &err);
// Every value of every entry directly below dir, by entry and attribute, each attribute's
// values in the order added (one read for a whole directory), into out: its elements are
// written over, so that their strings' memory serves again.
struct NsEntryValue {
    std::string entry, attr;
    NsValue value;
};
void ns_children_values(Store &s, const std::string &dir, std::vector<NsEntryValue> &out, std::string &err);
// Names of the entry's attributes, in the order first added.
std::vector<std::string> ns_attributes(Store &s, const std::string &name, std::string &err);
// Adds a value unless the attribute already holds it; replace drops the attribute's
// other values first (single-valued attributes).
NsResult ns_add_value(Store &s, const std::string &name, const std::string &attr, const std::string &value,
                      bool replace, std::string &err);
// Removes one value, or with value null every value of the attribute.
NsResult ns_remove_value(Store &s, const std::string &name, const std::string &attr, const std::string *value,
                         std::string &err);

// Sets the entry's creation and update time stamps (fixture loads).
NsResult ns_set_times(Store &s, const std::string &name, long long created, long long updated, std::string &err);

// Time stamps: the current time, increasing within the process; and their fixture text.
long long ns_now();
std::string ns_time_text(long long stamp);
bool ns_parse_time(const std::string &text, long long &stamp);
// The time since 1970 a stamp (100 ns units since 1582-10-15, not negative) stands for.
timespec ns_stamp_time(long long stamp);

std::string ns_hex(const std::string &octets);
bool ns_unhex(const std::string &hex, std::string &octets);

} // namespace cell
