// Parsers of what reaches the host from outside: a client's Basic credentials and the
// header block a CGI program prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace httpd {

// "Basic <base64 of user:password>" (scheme in any case). False for another scheme, bad
// base64, no ':' or a NUL in the decoded text; user and password are then empty.
[[nodiscard]] bool decode_basic(const char *authorization, std::string &user, std::string &password);

// Whether a request header's name is an HTTP token (RFC 9110: letters, digits and
// !#$%&'*+-.^_`|~, at least one).
[[nodiscard]] bool header_name_is_token(const char *name);

struct CgiHead {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
};

// Takes the header block (up to the first blank line, "\n" or "\r\n" line ends) off the
// front of output. False when there is no block, a line is not "Name: value", or the
// status is not three digits; output is then unchanged.
[[nodiscard]] bool take_cgi_head(std::string &output, CgiHead &head);

} // namespace httpd
