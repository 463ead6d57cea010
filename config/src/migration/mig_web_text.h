// Text helpers shared by the web server migration's files.
#pragma once

#include <string>
#include <vector>

namespace migweb {

// <DCE path>web/etc/<rel>
std::string web_etc(const std::string &rel = "");

// The file as lines, line ends kept: 0, 3 (missing, message 3 reported) or the
// reader's error (113, 115).
unsigned read_lines(const std::string &path, std::vector<std::string> *lines);

bool exists(const std::string &path);

// Whether the line is a comment or blank.
bool comment_or_blank(const std::string &line);

// Every occurrence of find replaced, left to right: the count replaced.
template <class Str>
size_t replace_all(Str &text, const Str &find, const Str &replace)
{
    if (find.empty())
        return 0;
    size_t count = 0;
    for (size_t at = 0; (at = text.find(find, at)) != Str::npos; at += replace.size(), ++count)
        text.replace(at, find.size(), replace);
    return count;
}

// "%s/https-%s" for Enterprise, "%s/httpd-%s" for FastTrack; empty for any other kind.
std::string server_dir(const char *root, const char *name, const char *kind);

} // namespace migweb
