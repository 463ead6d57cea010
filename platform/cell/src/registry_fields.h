// Checks of registry record fields shared by the registry's sections.
#pragma once

#include <string>

namespace cell {

// A decimal count of at most 12 digits, no sign, at least min.
bool parse_number(const std::string &t, long long &v, long long min);

// Whether stored has the form password_hash gives its hashes.
bool password_hash_well_formed(const std::string &stored);

} // namespace cell
