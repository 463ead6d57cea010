// What skyhold_addkrb passes on to the CGI program: the CGI/1.1 variables, the client's
// headers (HTTP_*), the locale and time zone, and a fixed PATH. Nothing that steers the
// dynamic linker, a shell, or the DCE runtime's installation directory gets through.
#pragma once

#include <pwd.h>
#include <string>
#include <vector>

namespace addkrb {

inline constexpr const char *kSafePath = "/usr/local/bin:/usr/bin:/bin";

// The entries of env (NAME=value) a CGI program may see, with PATH replaced.
std::vector<std::string> allowed_environment(const std::vector<std::string> &env);

// The name of a variable that env (NAME=value entries) holds more than once, or empty.
// One name twice is refused whole: which of the two a reader takes is not ours to guess.
std::string duplicated_name(const std::vector<std::string> &env);

// Null when the local account pw may run a login's CGI program; else the reason it may
// not: root, an account below min_uid, nobody, or the web server's own account.
const char *account_refusal(const struct passwd &pw, uid_t min_uid, uid_t server_uid);

// Sets or replaces NAME in env.
void set(std::vector<std::string> &env, const std::string &name, const std::string &value);

} // namespace addkrb
