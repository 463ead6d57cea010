// What the control interfaces answer with: the cell store's control records of a
// daemon, and the daemon's own start, which stands for its creation time when the
// store names none.
#pragma once

#include <cell/control.h>
#include <dce/utc.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace daemon_standin {

// (scope, code) -> value text; false when the store cannot be read.
using control_map = std::map<std::pair<std::string, long long>, std::string>;
bool read_controls(const std::string &daemon, control_map &out);
// A connection to the cell store for one call (null when it cannot be opened): the
// daemon's calls run on several threads, and a Store serves one at a time.
std::unique_ptr<cell::Store> control_store();

// A counter of the map (0 when absent).
unsigned long long control_counter(const control_map &m, const std::string &scope, long long code);
// A time record of the map as a DCE time; absent or unreadable: the daemon's start.
utc_t control_time(const control_map &m, const std::string &scope, long long code);
// A namespace time stamp (cell/namespace.h) as a DCE time.
utc_t stamp_utc(long long stamp);
utc_t daemon_started();

} // namespace daemon_standin
