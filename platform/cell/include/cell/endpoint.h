// The endpoint map table of the cell store.
// Fixture record: endpoint <if-uuid>,<major>.<minor> <object-uuid or -> <string-binding> [annotation]
#pragma once

#include <cell/store.h>

namespace cell {

struct EndpointRow {
    std::string if_uuid; // lower-case text
    int vers_major = 0;
    int vers_minor = 0;
    std::string object;  // lower-case text; "" for none
    std::string binding; // string binding with endpoint
    std::string annotation;
    long long pid = 0;    // registering process, 0 for fixture rows
    long long pid_ns = 0; // its PID namespace (inode of /proc/<pid>/ns/pid); 0: not known
};

// Adds the rows in one transaction; with replace, first removes rows of the same
// interface (uuid and major version), object and protocol sequence.
bool endpoint_register(Store &s, const std::vector<EndpointRow> &rows, bool replace, std::string &err);
// Removes rows equal in interface, version, object and binding; returns how many.
int endpoint_unregister(Store &s, const std::vector<EndpointRow> &rows, std::string &err);
// Every row in registration order.
std::vector<EndpointRow> endpoint_list(Store &s, std::string &err);
// Removes the rows registered by the given process (pid and namespace); how many, -1 on error.
int endpoint_drop_process(Store &s, long long pid, long long pid_ns, std::string &err);

} // namespace cell
