// What the stand-in CDS server, CDS clerk and DTS daemon answer on their control
// interfaces, kept in the cell store.
//
// Fixture records:
//   control <cdsd | cdsclerk | dtsd> <scope> <code> <value>
//   dtsserver <local | global> <name> <last-polled | -> <last-observed | -> <used | unused> <transport>
//
// control: an attribute <code> of the daemon. For cdsd and cdsclerk the scope is "-"
// (the server or clerk itself) or a clearinghouse's full name (cdsd: its clearinghouses;
// cdsclerk: the clearinghouses it has cached). Values are counters (decimal), except
// the creation times (code 0 of the server and the clerk, code 2 of a cached
// clearinghouse: "YYYY-MM-DD-hh:mm:ss.fff", UTC) and the server's maximum skew (code 6,
// whole seconds, at most 429). For dtsd the scope is "attr" (the attribute codes of the
// DTS control interface: 8 and 9 set timeouts in whole seconds, 11 server type 0 server
// or 1 clerk, 13 courier role 0 courier, 1 noncourier, 2 backup) or "counter" (counter
// index 0 to 21).
// dtsserver: a time server the DTS daemon knows, times as above ("-": never), its
// transport code (0 to 4, or any other for unknown).
//
// The write counters move as the namespace is written: every entry or attribute value
// added or removed adds one to a write counter that has a record (cdsd code 12, for the
// server and each of its clearinghouses; the clerk's code 6; each cached clearinghouse's
// code 13).
#pragma once

#include <cell/store.h>

namespace cell {

struct ControlValue {
    std::string scope; // "-", a clearinghouse name, "attr" or "counter"
    long long code = 0;
    std::string value; // as the fixture writes it
};

struct DtsServer {
    bool global = false;
    std::string name;
    long long last_polled = 0; // namespace time stamps (cell/namespace.h); 0 never
    long long last_observed = 0;
    bool used = false;
    long long transport = 0;
};

// The daemon's records, by scope and code.
std::vector<ControlValue> control_values(Store &s, const std::string &daemon, std::string &err);
// The DTS daemon's servers in the order they were added.
std::vector<DtsServer> dts_servers(Store &s, std::string &err);

} // namespace cell
