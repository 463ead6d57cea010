// Shell-like word splitting without expansion; see shell_words.h.
#include "cellconf/shell_words.h"

#include <cstring>

namespace {

// Splits text into words in one pass, with shell rules for blanks, quotes, backslashes and #
// comments, but expands nothing. Words gather in a local list and reach the caller's vector only
// on success, so an unclosed quote returns false and leaves that vector as it was.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

bool SplitShellWords(const char *text, std::vector<std::string> *words)
{
    std::vector<std::string> found;
    std::string word;
    // Tells an empty quoted word from no word at all: '' sets it and yields an empty string, while
    // a run of blanks yields nothing.
    bool in_word = false;
    const char *p = text ? text : "";
    while (*p) {
        char c = *p;
        if (IsBlank(c)) {
            if (in_word)
                found.push_back(word);
            word.clear();
            in_word = false;
            ++p;
        } else if (c == '#' && !in_word) {
            // Only a # outside a word gets here, so a#b stays one word.
            break;
        } else if (c == '\\') {
            if (p[1] == '\n') { // a line continuation joins the lines
                p += 2;
                continue;
            }
            in_word = true;
            if (p[1]) {
                word += p[1];
                p += 2;
            } else {
                word += c;
                ++p;
            }
        } else if (c == '\'') {
            const char *end = std::strchr(p + 1, '\'');
            if (!end)
                return false;
            word.append(p + 1, end);
            in_word = true;
            p = end + 1;
        } else if (c == '"') {
            ++p;
            while (*p && *p != '"') {
                // Before other characters the backslash is kept, so "a\b" gives three characters.
                // The test of p[1] comes first because strchr would also match the terminating
                // zero.
                if (*p == '\\' && p[1] && std::strchr("$`\"\\\n", p[1])) {
                    if (p[1] != '\n')
                        word += p[1];
                    p += 2;
                } else {
                    word += *p++;
                }
            }
            if (!*p)
                return false;
            in_word = true;
            ++p;
        } else {
            word += c;
            in_word = true;
            ++p;
        }
    }
    if (in_word)
        found.push_back(word);
    words->insert(words->end(), found.begin(), found.end());
    return true;
}
