// The directories below which skyhold_addkrb runs programs: the lines of a setting of the
// installation that only root can change, or the build's one directory while there is no
// such setting. A site whose server maps CGI programs to several places names them all.
#pragma once

#include <string>
#include <vector>

namespace addkrb {

// The directories of a setting's text: one absolute path of plain names per line (blanks
// around it dropped); blank lines and lines that begin with '#' are skipped. False, with
// the line in bad, when a line is anything else: a setting that says something unclear
// allows nothing.
bool parse_cgi_dirs(const std::string &text, std::vector<std::string> &dirs, std::string &bad);

// Null when dirs holds the directories of the setting file, or fallback alone when the
// file (or a directory on its way) does not exist. The file must be a regular file of
// root's, of mode 0644 or stricter, reached from "/" through directories only root can
// change. Else the reason, with the path or line in question in detail.
const char *cgi_dirs_refusal(const std::string &file, const std::string &fallback, std::vector<std::string> &dirs,
                             std::string &detail);

} // namespace addkrb
