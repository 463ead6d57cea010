// Where the CGI program that skyhold_addkrb runs may lie: inside the configured CGI
// directory, reached by plain names (no "..", no links), in directories and a file that
// only root or the target user can change.
#pragma once

#include <string>
#include <sys/types.h>

namespace addkrb {

// Null when program may run as target; else the reason it may not.
const char *program_refusal(const std::string &cgi_dir, const std::string &program, uid_t target);

} // namespace addkrb
