// Wildcard patterns of the file utilities: "*", "x*", "*x" and "*x*".
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Patterns and names are compared as wide characters, so that a byte inside a multibyte character
// is never taken for a star or matched on its own.
std::wstring to_wide(const char *s)
{
    std::mbstate_t state{};
    const char *src = s;
    size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == static_cast<size_t>(-1)) {
        // not valid in this locale: fall back to one character per byte
        std::wstring out;
        // Going through unsigned char keeps high bytes positive: 0xE9 becomes 233, whatever the
        // sign of char.
        for (const char *p = s; *p; ++p)
            out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        return out;
    }
    std::wstring out(n, L'\0');
    src = s;
    state = std::mbstate_t{};
    std::mbsrtowcs(out.data(), &src, n, &state);
    return out;
}

bool valid_pattern(const std::wstring &p)
{
    size_t first = p.find(L'*');
    if (first == std::wstring::npos)
        return false;
    if (p == L"*")
        return true;
    // The first star is also the last character, so it is the only one.
    if (first == p.size() - 1) // prefix form "x*"
        return true;
    if (first != 0)
        return false;
    // A second star may only stand at the end: in "*a*b" it is at 2 while the last index is 3, so
    // the pattern is refused.
    size_t second = p.find(L'*', 1);
    return second == std::wstring::npos || second == p.size() - 1; // "*x" or "*x*"
}

bool ends_with(const std::wstring &s, const std::wstring &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// Returns 1 for a valid pattern. Null or empty counts as invalid, since a pattern needs at least
// one star; message 1600 then names the pattern and the caller.
int wCheckForValidWildCardString(const char *caller, const wchar_t *pattern)
{
    std::wstring p = pattern ? pattern : L"";
    if (valid_pattern(p))
        return 1;
    std::string text;
    if (pattern) {
        std::mbstate_t state{};
        const wchar_t *src = pattern;
        // Measures first, then converts. If the pattern cannot be written in this locale, text
        // stays empty and the message goes out without it.
        size_t n = std::wcsrtombs(nullptr, &src, 0, &state);
        if (n != static_cast<size_t>(-1)) {
            text.resize(n);
            src = pattern;
            state = std::mbstate_t{};
            std::wcsrtombs(text.data(), &src, n, &state);
        }
    }
    PutMsg(1600, text.c_str(), caller ? caller : "", EndMsg);
    return 0;
}

int CheckForValidWildCardString(const char *caller, const char *pattern)
{
    if (!pattern) {
        PutMsg(1600, "", caller ? caller : "", EndMsg);
        return 0;
    }
    std::wstring w = to_wide(pattern);
    return wCheckForValidWildCardString(caller, w.c_str());
}

// Does not validate: a pattern without a star at either end, such as "abc", must equal the name
// exactly. An empty name or pattern matches nothing.
int PatternMatch(const char *name, const char *pattern)
{
    if (!name || !*name || !pattern || !*pattern)
        return 0;
    std::wstring n = to_wide(name);
    std::wstring p = to_wide(pattern);
    if (p == L"*")
        return 1;
    bool lead = p.front() == L'*';
    bool trail = p.size() > 1 && p.back() == L'*';
    // Cuts off the outer stars: "*ab*" has size 4, so two characters from index 1 remain, "ab".
    std::wstring core = p.substr(lead ? 1 : 0, p.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
    if (lead && trail)
        return n.find(core) != std::wstring::npos ? 1 : 0;
    // compare stops at the end of a shorter name, so "a" against "ab*" is simply unequal.
    if (trail)
        return n.compare(0, core.size(), core) == 0 ? 1 : 0;
    if (lead)
        return ends_with(n, core) ? 1 : 0;
    return n == core ? 1 : 0;
}
