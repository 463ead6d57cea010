// What skyhold_addkrb passes on to the CGI program: the CGI/1.1 variables, the client's
// headers (HTTP_*), the locale and time zone, and a fixed PATH. Nothing that steers the
// dynamic linker, a shell, or the DCE runtime's installation directory gets through.
#pragma once

#include <string>
#include <vector>

namespace addkrb {

inline constexpr const char *kSafePath = "/usr/local/bin:/usr/bin:/bin";

// The entries of env (NAME=value) a CGI program may see, with PATH replaced.
std::vector<std::string> allowed_environment(const std::vector<std::string> &env);

// Sets or replaces NAME in env.
void set(std::vector<std::string> &env, const std::string &name, const std::string &value);

} // namespace addkrb
