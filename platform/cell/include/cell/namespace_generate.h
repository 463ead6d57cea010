// A generated namespace, the same every time: directories /.:/d0 ... below the root,
// each with objects e0 ...; every tenth object (e0, e10, ...) is an RPC server entry
// with one tower (ncadg_ip_udp:127.0.0.1[2000]) and one object UUID. 100 directories
// of 99 objects make the 10,000-entry cell of the benchmark.
#pragma once

#include <iosfwd>

namespace cell {

// Writes the fixture records of the namespace.
void ns_generate_fixture(std::ostream &out, int directories, int objects_per_directory);

} // namespace cell
