// The cell login that celllogon leaves for later commands (dcecp, celllogoff) of the
// same user: the name of its credential file, kept in
// <DCELOCAL>/var/security/creds/celllogon.<uid>, readable by that user alone.
#pragma once

#include <string>

namespace cell_session {

std::string session_file();
// KRB5CCNAME of the saved login, or "" when there is none.
std::string saved();
bool save(const std::string &ccname);
void forget();
// Makes the saved login the process's when KRB5CCNAME does not name one already.
void adopt();

} // namespace cell_session
