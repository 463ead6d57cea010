// Basic credentials and CGI header blocks.
#include "request_parsers.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace httpd {

namespace {

// Parses Basic credentials, header names and CGI header blocks with no state shared between calls.
// Credentials go through the base64 decoder and are then split at the first colon. A CGI header
// block is located by its closing blank line, checked line by line, and cut from the output only
// once every line has passed. Bad input is reported by returning false; a failed CGI parse may
// leave the head partly filled.
int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool base64_decode(const char *in, std::string &out)
{
    out.clear();
    unsigned bits = 0;
    int nbits = 0;
    const char *p = in;
    for (; *p && *p != '='; ++p) {
        int v = b64_value(*p);
        if (v < 0)
            return false;
        bits = ((bits << 6) | static_cast<unsigned>(v)) & 0xffffff;
        nbits += 6;
        // A byte is emitted as soon as eight bits are waiting, and the rest stay for the next
        // round. For "TWE=", T and W give 19 and 22, so bits is 1238; shifted right by 4 that is
        // 77, 'M'. E then completes 97, 'a', and two spare bits are dropped.
        if (nbits >= 8) {
            nbits -= 8;
            out += static_cast<char>((bits >> nbits) & 0xff);
        }
    }
    for (; *p == '='; ++p) {
    }
    // Padding may be absent or of any length, but nothing may follow it.
    return *p == '\0';
}

} // namespace

bool header_name_is_token(const char *name)
{
    if (!name || !*name)
        return false;
    // strchr also finds the terminating NUL of its set, so the loop has to stop before passing it
    // one.
    for (const char *c = name; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
              std::strchr("!#$%&'*+-.^_`|~", *c)))
            return false;
    return true;
}

bool decode_basic(const char *authorization, std::string &user, std::string &password)
{
    user.clear();
    password.clear();
    if (!authorization || strncasecmp(authorization, "basic ", 6) != 0)
        return false;
    const char *encoded = authorization + 6;
    while (*encoded == ' ')
        ++encoded;
    std::string decoded;
    bool ok = base64_decode(encoded, decoded);
    // Splitting at the first colon lets the password hold colons: "ann:a:b" gives ann and a:b.
    std::size_t colon = decoded.find(':');
    if (ok && colon != std::string::npos && decoded.find('\0') == std::string::npos) {
        user = decoded.substr(0, colon);
        password = decoded.substr(colon + 1);
    } else {
        ok = false;
    }
    // Both outcomes pass through here, so the decoded text is wiped even on failure. The copies in
    // user and password are the caller's to wipe.
    explicit_bzero(decoded.data(), decoded.size());
    return ok;
}

bool take_cgi_head(std::string &output, CgiHead &head)
{
    head = CgiHead{};
    std::size_t end = output.find("\n\n"), skip = 2;
    std::size_t crlf = output.find("\r\n\r\n");
    // Whichever blank line comes first ends the block, so a "\n\n" or "\r\n\r\n" inside the body
    // is not mistaken for the end of the headers.
    if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) {
        end = crlf;
        skip = 4;
    }
    // An end of 0 means the output opens with the blank line and has no headers at all.
    if (end == std::string::npos || end == 0)
        return false;
    std::string block = output.substr(0, end);
    std::size_t pos = 0;
    while (pos <= block.size()) {
        std::size_t nl = block.find('\n', pos);
        if (nl == std::string::npos)
            nl = block.size();
        std::string line = block.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return false;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value of blanks only the search returns npos, and the erase then empties the
        // string.
        value.erase(0, value.find_first_not_of(" \t"));
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "status") {
            // After three digits only the end or a space may follow: "404 Not Found" gives 404,
            // while "4040" is refused. This check also keeps std::stoi from throwing. The reason
            // text is not kept.
            if (value.size() < 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
                !std::isdigit(static_cast<unsigned char>(value[1])) ||
                !std::isdigit(static_cast<unsigned char>(value[2])) || (value.size() > 3 && value[3] != ' '))
                return false;
            head.status = std::stoi(value.substr(0, 3));
            if (head.status < 100)
                return false;
        } else {
            // A redirect needs no Status line. A status other than 200 seen earlier is kept, and a
            // Status line further down replaces the 302.
            if (name == "location" && head.status == 200)
                head.status = 302;
            head.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    output.erase(0, end + skip);
    return true;
}

} // namespace httpd
