// Lookup of message texts shared by the message and serviceability calls.
#pragma once

#include <dce/nbase.h>

#include <optional>
#include <string>

namespace dce_msg {

// Text of code: the catalogue's when installed and usable as a format in place
// of the default (same conversions), else the in-core default.
std::optional<std::string> lookup(unsigned32 code);

// The in-core default only.
std::optional<std::string> lookup_default(unsigned32 code);

// The sequence of printf conversions of a format ("%s", "%ld", ...), or
// nullopt when the format holds something this facility does not accept.
std::optional<std::string> conversions(const std::string &format);

} // namespace dce_msg
