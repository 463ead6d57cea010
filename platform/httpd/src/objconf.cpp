// Reading obj.conf.
#include "objconf.h"

#include <cctype>

namespace objconf {

namespace {

// Turns configuration text into an ordered list of directives in two passes. The first drops
// comments and blank lines and glues each continuation to the directive above it; the second
// splits each joined text into a leading kind word, matched case-sensitively, and the parameters
// that follow. Size and NUL checks come before both passes. The result is all or nothing: any
// failure leaves the output list empty and sets the error text.
bool kind_of(const std::string &word, Kind &k)
{
    static const std::pair<const char *, Kind> kinds[] = {
        {"Init", Kind::Init},           {"AuthTrans", Kind::AuthTrans}, {"NameTrans", Kind::NameTrans},
        {"PathCheck", Kind::PathCheck}, {"Service", Kind::Service},     {"AddLog", Kind::AddLog}};
    for (auto &[name, kind] : kinds)
        if (word == name) {
            k = kind;
            return true;
        }
    return false;
}

// Counting '\r' as blank lets files with CRLF line ends parse: the trailing '\r' is skipped like a
// space, and a line holding nothing else counts as empty.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Parameters of one (joined) directive text from position i.
bool parse_params(const std::string &s, std::size_t i, Directive &d, std::string &why)
{
    for (;;) {
        while (i < s.size() && blank(s[i]))
            ++i;
        if (i >= s.size())
            return true;
        std::size_t start = i;
        while (i < s.size() && s[i] != '=' && !blank(s[i]) && s[i] != '"')
            ++i;
        // The name must run straight into '='. "fn =x" stops at the blank and "=x" has an empty
        // name, so both are refused.
        if (i == start || i >= s.size() || s[i] != '=') {
            why = "expected name=value";
            return false;
        }
        std::string name = s.substr(start, i - start);
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash escapes only a quote or another backslash. Before any other
                // character it stays in the value, so "C:\dir" keeps its backslash.
                if (c == '\\' && i < s.size() && (s[i] == '"' || s[i] == '\\'))
                    c = s[i++];
                value += c;
            }
            if (!closed) {
                why = "unterminated quoted value";
                return false;
            }
            // Without this check a="1"b="2" would pass as two parameters.
            if (i < s.size() && !blank(s[i])) {
                why = "expected a blank after a quoted value";
                return false;
            }
        } else {
            // An unquoted value may be empty and may hold further '=' signs: a=b=c gives the name
            // a and the value b=c.
            while (i < s.size() && !blank(s[i])) {
                if (s[i] == '"') {
                    why = "quote inside an unquoted value";
                    return false;
                }
                value += s[i++];
            }
        }
        d.params.emplace_back(std::move(name), std::move(value));
    }
}

} // namespace

std::string Directive::value(const std::string &name) const
{
    // Repeated names are all kept in params, and the first one wins here. A missing name and an
    // empty value both give an empty string, so a caller that must tell them apart has to walk
    // params itself.
    for (auto &[n, v] : params)
        if (n == name)
            return v;
    return {};
}

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::Init:
        return "Init";
    case Kind::AuthTrans:
        return "AuthTrans";
    case Kind::NameTrans:
        return "NameTrans";
    case Kind::PathCheck:
        return "PathCheck";
    case Kind::Service:
        return "Service";
    case Kind::AddLog:
        return "AddLog";
    }
    return "?";
}

bool parse(const std::string &text, std::vector<Directive> &out, std::string &error)
{
    out.clear();
    if (text.size() > kMaxText) {
        error = "configuration too long";
        return false;
    }
    // Parameters are later handed on as C strings, which a NUL would cut short.
    if (text.find('\0') != std::string::npos) {
        error = "configuration holds a NUL byte";
        return false;
    }
    // join continuation lines to the directive they continue
    struct Pending {
        std::string text;
        int line;
    };
    std::vector<Pending> joined;
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // For a last line without '\n' this puts pos one past the end of the text, which ends the
        // loop.
        pos = end + 1;
        // Every physical line counts, comments and blank lines included, so messages match what an
        // editor shows.
        ++number;
        std::size_t first = 0;
        while (first < line.size() && blank(line[first]))
            ++first;
        // This test comes before the continuation test, so an indented '#' line is a comment too,
        // and comments or blank lines may stand between a directive and its continuation.
        if (first == line.size() || line[first] == '#')
            continue;
        if (first > 0) {
            if (joined.empty()) {
                error = "line " + std::to_string(number) + ": continuation without a directive";
                return false;
            }
            // The added space keeps the last parameter of one line apart from the first of the
            // next. A quoted value left open across lines gets this space in place of the newline
            // and the indentation.
            joined.back().text += ' ';
            joined.back().text += line.substr(first);
        } else {
            joined.push_back({line, number});
        }
    }
    for (auto &p : joined) {
        std::size_t i = 0;
        while (i < p.text.size() && !blank(p.text[i]))
            ++i;
        Directive d{};
        d.line = p.line;
        std::string word = p.text.substr(0, i);
        std::string why;
        if (!kind_of(word, d.kind))
            why = "unknown directive \"" + word + "\"";
        else if (parse_params(p.text, i, d, why) && d.value("fn").empty())
            why = "directive without fn";
        // An empty why means success: each failing path above sets it, parse_params included. An
        // fn that is present but empty fails just like a missing one.
        if (!why.empty()) {
            error = "line " + std::to_string(p.line) + ": " + why;
            out.clear();
            return false;
        }
        out.push_back(std::move(d));
    }
    return true;
}

} // namespace objconf
