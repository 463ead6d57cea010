// Where the CGI program that skyhold_addkrb runs may lie: below one of the CGI
// directories, reached by plain names (no "..", no links), through directories that only
// root can change from "/" down to the CGI directory and only root or the target user
// below it, in a file of root's or the target user's that nobody else can change.
#pragma once

#include "addkrb_walk.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace addkrb {

// The program as it was checked, held open: the program runs from these descriptors, so
// no name on its way can be pointed elsewhere between the check and the start.
struct CheckedProgram {
    Fd dir;  // the directory it lies in
    Fd file; // the program itself (O_PATH)
};

// Null when program may run as target; checked then holds it. Else the reason, with the
// path in question in detail. The deepest of cgi_dirs that holds program is its CGI
// directory.
const char *program_refusal(const std::vector<std::string> &cgi_dirs, const std::string &program, uid_t target,
                            CheckedProgram &checked, std::string &detail);

} // namespace addkrb
