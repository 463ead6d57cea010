// The server configuration file (obj.conf): one directive per line,
//
//   Kind fn="function" name="value" name=value ...
//
// Kind is Init, AuthTrans, NameTrans, PathCheck, Service or AddLog; a line that begins
// with a blank continues the directive above it; '#' starts a comment line. A quoted
// value may hold blanks and \" or \\; an unquoted one ends at the next blank.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace objconf {

enum class Kind { Init, AuthTrans, NameTrans, PathCheck, Service, AddLog };

struct Directive {
    Kind kind;
    std::vector<std::pair<std::string, std::string>> params; // "fn" among them
    int line = 0;
    std::string value(const std::string &name) const;
};

// Longest configuration text taken.
inline constexpr std::size_t kMaxText = 1 << 20;

// Parses text; on failure returns false with a message naming the line.
[[nodiscard]] bool parse(const std::string &text, std::vector<Directive> &out, std::string &error);

const char *kind_name(Kind k);

} // namespace objconf
