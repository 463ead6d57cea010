// String utilities of libcellconf: case, line ends, white space, copies and their wide forms.
#include <cellconf/strutil.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

namespace {

bool is_white(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// wide copy of a multibyte text; bytes the locale cannot read are taken one by one
std::vector<wchar_t> widen(const char *s)
{
    std::vector<wchar_t> out;
    std::mbstate_t st{};
    size_t len = std::strlen(s);
    while (len > 0) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, s, len, &st);
        if (n == (size_t)-1 || n == (size_t)-2) {
            // The byte's own value stands in for the character, and the state is reset because a
            // failed conversion leaves it unusable. Each turn consumes at least one byte, so the
            // loop ends.
            wc = static_cast<unsigned char>(*s);
            n = 1;
            st = std::mbstate_t{};
        } else if (n == 0) {
            break;
        }
        out.push_back(wc);
        s += n;
        len -= n;
    }
    out.push_back(L'\0');
    return out;
}

// multibyte text of a wide one; characters the locale cannot write become '?'
std::vector<char> narrow(const wchar_t *w)
{
    std::vector<char> out;
    std::mbstate_t st{};
    char buf[MB_LEN_MAX];
    for (; *w; ++w) {
        size_t n = std::wcrtomb(buf, *w, &st);
        if (n == (size_t)-1) {
            // Values below 0x100 go back as a single byte, which restores bytes that widen took
            // one by one if the locale cannot write them.
            buf[0] = (*w < 0x100) ? static_cast<char>(*w) : '?';
            n = 1;
            st = std::mbstate_t{};
        }
        out.insert(out.end(), buf, buf + n);
    }
    out.push_back('\0');
    return out;
}

// rewrites s in place with the case-mapped text; the result never grows past s
char *map_case(char *s, wint_t (*f)(wint_t))
{
    if (!s)
        return s;
    std::vector<wchar_t> w = widen(s);
    for (wchar_t &c : w)
        if (c)
            c = static_cast<wchar_t>(f(static_cast<wint_t>(c)));
    std::vector<char> m = narrow(w.data());
    // The caller's buffer is only known to hold the old text and its terminator. If the mapped
    // text needs more bytes than that, nothing is copied and `s` keeps its old case.
    if (m.size() <= std::strlen(s) + 1)
        std::memcpy(s, m.data(), m.size());
    return s;
}

// A null, empty or all-blank line counts as a match, so "  # x" and "   " both give 1 for '#'.
// Only spaces and tabs are skipped; a line end counts as the first character of a word.
int first_word_begins_with(const char *line, wchar_t c)
{
    if (!line)
        return 1;
    std::vector<wchar_t> w = widen(line);
    const wchar_t *p = w.data();
    while (*p == L' ' || *p == L'\t')
        ++p;
    if (*p == L'\0')
        return 1;
    return *p == c ? 1 : 0;
}

} // namespace

// The buffer must have room for one more character. An empty text becomes "/", and a text that
// already ends in a slash is unchanged.
char *AppendSlash(char *s)
{
    if (!s)
        return s;
    size_t n = std::strlen(s);
    if (n == 0 || s[n - 1] != '/') {
        s[n] = '/';
        s[n + 1] = '\0';
    }
    return s;
}

// Adds only a line feed, and only if the text does not end in one; the caller provides the extra
// byte.
void AppendCRLF(char *s)
{
    if (!s)
        return;
    size_t n = std::strlen(s);
    if (n == 0 || s[n - 1] != '\n') {
        s[n] = '\n';
        s[n + 1] = '\0';
    }
}

void wcsAppendCRLF(wchar_t *s)
{
    if (!s)
        return;
    size_t n = std::wcslen(s);
    if (n == 0 || s[n - 1] != L'\n') {
        s[n] = L'\n';
        s[n + 1] = L'\0';
    }
}

// Takes off one line feed and returns 1 if there was one. A carriage return before it stays:
// "a\r\n" becomes "a\r".
int RemoveCRLF(char *s)
{
    if (!s)
        return 0;
    size_t n = std::strlen(s);
    if (n == 0 || s[n - 1] != '\n')
        return 0;
    s[n - 1] = '\0';
    return 1;
}

int wcsRemoveCRLF(wchar_t *s)
{
    if (!s)
        return 0;
    size_t n = std::wcslen(s);
    if (n == 0 || s[n - 1] != L'\n')
        return 0;
    s[n - 1] = L'\0';
    return 1;
}

// A null source leaves the destination as it was, whereas setString empties it. Neither knows the
// size of `dst`, so the caller must make sure the text fits.
void copyString(char *dst, const char *src)
{
    if (dst && src)
        std::strcpy(dst, src);
}

void setString(char *dst, const char *src)
{
    if (!dst)
        return;
    if (src && *src)
        std::strcpy(dst, src);
    else
        *dst = '\0';
}

// The copy comes from array new and must be released with `delete[]`, not with free.
char *Strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char *p = new char[n];
    std::memcpy(p, s, n);
    return p;
}

wchar_t *GetWcsString2(const char *s, unsigned short *size)
{
    if (!s)
        return nullptr;
    std::vector<wchar_t> w = widen(s);
    // "abc" gets 7 places: three characters, the terminator and three spare zeros. `size` receives
    // this room in wide characters, not the text's length.
    size_t room = std::strlen(s) + 4; // a text never has more characters than bytes
    wchar_t *p = new wchar_t[room]();
    std::wmemcpy(p, w.data(), w.size());
    if (size)
        *size = static_cast<unsigned short>(room);
    return p;
}

wchar_t *GetWcsString(const char *s) { return GetWcsString2(s, nullptr); }

// Sized by bytes, not display width: in UTF-8 a character of width 1 can take
// up to four bytes, and a buffer sized by width would cut the text.
char *GetMbString(const wchar_t *s, int extra, unsigned short *size)
{
    if (!s)
        return nullptr;
    std::vector<char> m = narrow(s);
    // `m` already includes the terminator, so three ASCII characters with `extra` 2 give 6 bytes.
    // The spare bytes are zero, and a negative `extra` counts as none.
    size_t room = m.size() + static_cast<size_t>(extra > 0 ? extra : 0);
    char *p = new char[room]();
    std::memcpy(p, m.data(), m.size());
    // The reported size stops at 0xffff, while the buffer itself has its full length.
    if (size)
        *size = static_cast<unsigned short>(room > 0xffff ? 0xffff : room);
    return p;
}

char *GetMbString(const wchar_t *s, int extra) { return GetMbString(s, extra, nullptr); }

char *GetMbString(const wchar_t *s) { return GetMbString(s, 0, nullptr); }

char *FindLastWstringInMbString(char *s, const wchar_t *w)
{
    if (!s || !w || !*s || !*w)
        return nullptr;
    std::vector<char> m = narrow(w);
    char *last = nullptr;
    // The search moves on by one byte, so overlapping matches count: "aa" in "aaa" is found at
    // index 1. The result points into `s`.
    for (char *p = std::strstr(s, m.data()); p; p = std::strstr(p + 1, m.data()))
        last = p;
    return last;
}

// For a base other than 8, 10 or 16 the buffer is left untouched. The longest form is octal: 22
// digits for a 64-bit value, plus the terminator.
char *ultoa(unsigned long value, char *buf, int base)
{
    // the buffer size is the caller's; 23 bytes hold any of these forms
    if (base == 8)
        std::sprintf(buf, "%lo", value);
    else if (base == 10)
        std::sprintf(buf, "%lu", value);
    else if (base == 16)
        std::sprintf(buf, "%lx", value);
    return buf;
}

wchar_t *wcstolwr(wchar_t *s)
{
    for (wchar_t *p = s; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return s;
}

wchar_t *wcstoupr(wchar_t *s)
{
    for (wchar_t *p = s; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return s;
}

char *mbs_wcstolwr(char *s) { return map_case(s, std::towlower); }
char *mbs_wcstoupr(char *s) { return map_case(s, std::towupper); }
char *strlwr(char *s) { return map_case(s, std::towlower); }
char *strupr(char *s) { return map_case(s, std::towupper); }

// Both texts must be non-null. The order follows the lower-case character codes, not the locale's
// collation, and a text that is the start of the other sorts first because its terminator is 0.
int wcsicmp(const wchar_t *a, const wchar_t *b)
{
    for (;; ++a, ++b) {
        wint_t x = std::towlower(static_cast<wint_t>(*a));
        wint_t y = std::towlower(static_cast<wint_t>(*b));
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

// Widening first lets letters outside ASCII compare without regard to case. Null is not accepted
// for either text.
int mbs_wcsicmp(const char *a, const char *b)
{
    std::vector<wchar_t> x = widen(a), y = widen(b);
    return wcsicmp(x.data(), y.data());
}

int stricmp(const char *a, const char *b) { return mbs_wcsicmp(a, b); }

int IsDBCSString(const char *s)
{
    if (!s)
        return 0;
    size_t len = std::strlen(s);
    // Resets the shift state that mblen keeps between calls, so an earlier text cannot affect this
    // one.
    std::mblen(nullptr, 0);
    while (len > 0) {
        int n = std::mblen(s, len < MB_CUR_MAX ? len : MB_CUR_MAX);
        if (n > 1)
            return 1;
        // An invalid or incomplete character is stepped over as one byte, which keeps the loop
        // moving.
        if (n <= 0)
            n = 1;
        s += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Accepts only the digits 0 to 9, so a sign, a blank or a decimal point gives 0, as does an empty
// text.
int IsNumber(const char *s)
{
    if (!s || !*s)
        return 0;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return 0;
    return 1;
}

int wIsNumber(const wchar_t *s)
{
    if (!s || !*s)
        return 0;
    for (; *s; ++s)
        if (*s < L'0' || *s > L'9')
            return 0;
    return 1;
}

// An empty text gives 1 here, unlike in IsNumber. A "0x" prefix is refused because 'x' is not a
// hex digit.
int IsHexNumber(const char *s)
{
    if (!s)
        return 0;
    for (; *s; ++s)
        if (!std::isxdigit(static_cast<unsigned char>(*s)))
            return 0;
    return 1;
}

int isCommentOrBlank(const char *line) { return first_word_begins_with(line, L'#'); }

int isCommentOrBlank2(char *line, wchar_t c) { return first_word_begins_with(line, c); }

// Removes spaces only; a tab or line end at the end stops it.
char *stripEndBlanks(char *s)
{
    if (!s)
        return s;
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = '\0';
    return s;
}

// Returns a pointer into `s` without moving the text, so an owner must keep the original pointer
// for freeing. A text of white space only gives null, but an empty one is returned as it is.
char *stripFrontWhite(char *s)
{
    if (!s || !*s)
        return s;
    while (*s && is_white(static_cast<unsigned char>(*s)))
        ++s;
    return *s ? s : nullptr;
}

wchar_t *wStripFrontWhite(wchar_t *s)
{
    if (!s || !*s)
        return s;
    while (*s && is_white(static_cast<int>(*s)))
        ++s;
    return *s ? s : nullptr;
}

// For a text of white space only, this is its full length, the index of the terminator; null gives
// 0.
int wStripFrontWhiteIndex(wchar_t *s)
{
    int i = 0;
    while (s && s[i] && is_white(static_cast<int>(s[i])))
        ++i;
    return i;
}

// White space inside the text goes too: "a b\tc" becomes "abc". `out` cannot overtake `p`, so the
// text can be compacted in place.
char *stripWhitespace(char *s)
{
    if (!s)
        return s;
    char *out = s;
    for (char *p = s; *p; ++p)
        if (!is_white(static_cast<unsigned char>(*p)))
            *out++ = *p;
    *out = '\0';
    return s;
}

wchar_t *wStripWhitespace(wchar_t *s)
{
    if (!s)
        return s;
    wchar_t *out = s;
    for (wchar_t *p = s; *p; ++p)
        if (!is_white(static_cast<int>(*p)))
            *out++ = *p;
    *out = L'\0';
    return s;
}

// With "/" as separator, "a/b/c" gives a pointer to "c" inside the same buffer. A text without the
// separator is returned whole, and one that ends in it gives an empty text.
char *stripFile(char *s, const char *separator)
{
    if (!s || !separator || !*separator)
        return s;
    char *last = nullptr;
    for (char *p = std::strstr(s, separator); p; p = std::strstr(p + 1, separator))
        last = p;
    return last ? last + 1 : s;
}
