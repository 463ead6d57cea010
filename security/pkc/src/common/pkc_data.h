// The .pkc_data file that libcertlogin and certmapd read: three lines (the site's
// settings file, the server's profile, the profile's password).
#ifndef PKC_SRC_COMMON_PKC_DATA_H
#define PKC_SRC_COMMON_PKC_DATA_H

#include <cstdio>
#include <string>

namespace pkc {

// <DCELOCAL>/var/security/pkc_data/.pkc_data
std::string pkc_data_path();

// Opens the file for reading. It holds a password, so only a regular file owned by
// root that nobody else may read or write is taken; anything else (a link, another
// owner, group or other access) fails with EACCES. Null with errno on failure.
std::FILE *open_pkc_data(const std::string &path);

// Results of read_line.
enum : int { line_ok = 0, line_no_file = 91, line_no_memory = 96, line_missing = 97, line_read_error = 98 };

// Reads one line into a new string (free with free): at most 255 characters (the rest
// of a longer line is skipped), leading blanks skipped, trailing blanks and newlines
// removed. The buffer that held the line is wiped.
int read_line(std::FILE *f, char **out);

// frees a string that held a secret, wiping it first
void free_secret(char *s);

} // namespace pkc

#endif
