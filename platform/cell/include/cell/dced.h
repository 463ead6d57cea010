// The host daemon's tables of the cell store: server configurations, host data entries
// and the state of the login validation service.
// Fixture records:
//   srvrconf <uuid | -> <name> <program> <entry-name | -> <uid> <gid> [argument...]
//   hostdata <uuid | -> <name> <file | binary> <acl> [line...]
//   secval <active | inactive>
// "-" for a UUID makes a random one when the record is loaded (a dump shows it). An
// <acl> is "-" (nobody) or entries joined by ',': user:<principal>, group:<group>,
// any_other (any authenticated caller), unauthenticated (every caller). Without a
// secval record the service counts as active.
#pragma once

#include <cell/store.h>

namespace cell {

struct SrvrconfRow {
    std::string uuid, name, program, entryname; // entryname "" when the server has none
    long long uid = 0, gid = 0;
    Words args;
};

struct HostdataRow {
    std::string uuid, name, kind; // kind: "file" or "binary"
    Words acl;                    // the entries; empty: nobody
    std::vector<std::string> lines;
};

// Rows in the order they were added; err is set only on a store failure.
std::vector<SrvrconfRow> srvrconf_list(Store &s, std::string &err);
std::vector<HostdataRow> hostdata_list(Store &s, std::string &err);
// Look-ups by UUID text (lower case) or by name; true when found.
enum class DcedKey { uuid, name };
bool srvrconf_find(Store &s, DcedKey by, const std::string &key, SrvrconfRow &out, std::string &err);
bool hostdata_find(Store &s, DcedKey by, const std::string &key, HostdataRow &out, std::string &err);
bool secval_active(Store &s, std::string &err);

} // namespace cell
