// The sso_cell parser shared by pam_cell, cellpamhelp and nsscelld.
#include "pamcell/sso_cell.h"
#include "pamcell/fn_trace.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pamcell {

namespace {

// Turns the sso_cell file into a default cell, a list of alternate cells and a list of events that
// tell what was accepted or passed over. read_sso_file checks the opened file and reads it,
// parse_sso_text cuts the text into lines, and parse_line handles one line and adds to the shared
// sso_config. Blank lines, comments and unknown keywords leave no event. parse_cell_list allocates
// the split list, which free_cell_list must release.
constexpr size_t kLine = 1023;
constexpr size_t kCell = 1024;
constexpr size_t kMaxFile = 1 << 20;

// white space as the C library's isspace() tells it (blank, tab, CR, LF, VT, FF)
#define IS_WS(c) (std::isspace(static_cast<unsigned char>(c)) != 0)

std::string_view skip_ws(std::string_view s)
{
    fn_trace t(__func__);
    size_t i = 0;
    while (i < s.size() && IS_WS(s[i]))
        ++i;
    return t.ret(s.substr(i));
}

// Takes blanks and equals signs in any mix, so a keyword may be followed by a blank, by = or by =
// with blanks around it.
std::string_view skip_ws_and_equals(std::string_view s)
{
    fn_trace t(__func__);
    size_t i = 0;
    while (i < s.size() && (IS_WS(s[i]) || s[i] == '='))
        ++i;
    return t.ret(s.substr(i));
}

// up to the first white space, at most kCell characters
std::string first_word(std::string_view s)
{
    fn_trace t(__func__);
    size_t n = 0;
    while (n < s.size() && !IS_WS(s[n]))
        ++n;
    return t.ret(std::string(s.substr(0, n < kCell ? n : kCell)));
}

#undef IS_WS

bool starts_with_nocase(std::string_view s, std::string_view word)
{
    fn_trace t(__func__);
    // The length is tested first, as a string_view has no NUL to stop strncasecmp at its end.
    return t.ret(s.size() >= word.size() && strncasecmp(s.data(), word.data(), word.size()) == 0);
}

void parse_line(std::string_view line, sso_config *c)
{
    fn_trace t(__func__);
    line = skip_ws(line);
    if (line.empty() || line[0] == '#')
        return;
    if (starts_with_nocase(line, "defaultcell")) {
        // 11 is the length of the keyword. A later defaultcell line replaces the value of an
        // earlier one, and each adds its event.
        std::string value = first_word(skip_ws_and_equals(line.substr(11)));
        if (!value.empty()) {
            c->default_cell = value;
            c->events.push_back({sso_event::default_cell, value});
        }
        return;
    }
    if (starts_with_nocase(line, "altcells")) {
        std::string_view rest = skip_ws_and_equals(line.substr(8));
        // Here the first line wins, unlike defaultcell. A line that gave no cell does not count,
        // so a later one may still fill the list.
        if (!c->alt_cells.empty()) {
            c->events.push_back({sso_event::alt_repeated, std::string(rest)});
            return;
        }
        const std::string value(rest);
        char **list = nullptr;
        if (parse_cell_list(value.c_str(), &list) != 0) {
            c->events.push_back({sso_event::bad_list, value});
            return;
        }
        for (char **entry = list; entry && *entry; ++entry) {
            // Keeps the first word of each entry and drops empty ones: "a, b c,,d" gives a, b and
            // d.
            std::string cell = first_word(skip_ws(*entry));
            if (!cell.empty()) {
                c->alt_cells.push_back(cell);
                c->events.push_back({sso_event::alt_cell, cell});
            }
        }
        free_cell_list(list);
    }
}

} // namespace

// Splits a copy of text in place at its commas. Empty or null text gives 0 and a null list;
// kNoMemory leaves the list null too.
int parse_cell_list(const char *text, char ***list)
{
    fn_trace t(__func__);
    if (!list)
        return t.ret(0);
    *list = nullptr;
    if (!text || !*text)
        return t.ret(0);
    char *copy = strdup(text);
    if (!copy)
        return t.ret(kNoMemory);
    size_t commas = 0;
    for (const char *p = copy; *p; ++p)
        commas += *p == ',';
    // Two commas make three entries, and the fourth slot stays null from calloc to end the list.
    auto **entries = static_cast<char **>(std::calloc(commas + 2, sizeof(char *)));
    if (!entries) {
        std::free(copy);
        return t.ret(kNoMemory);
    }
    size_t n = 0;
    entries[n++] = copy;
    for (char *p = copy; *p; ++p)
        if (*p == ',') {
            *p = '\0';
            entries[n++] = p + 1;
        }
    *list = entries;
    return t.ret(0);
}

// The first entry must still be the pointer parse_cell_list stored, as it is the start of the one
// copy; null is accepted.
void free_cell_list(char **list)
{
    fn_trace t(__func__);
    if (!list)
        return;
    std::free(list[0]); // the copy every entry points into
    std::free(list);
}

sso_config parse_sso_text(std::string_view text)
{
    fn_trace t(__func__);
    sso_config c;
    // lines as a reader of at most kLine characters a time sees them
    while (!text.empty()) {
        size_t n = 0;
        // A line of 1500 characters is seen as two, of 1023 and 477, and the second is parsed as a
        // line of its own.
        while (n < text.size() && n < kLine && text[n] != '\n')
            ++n;
        std::string_view line = text.substr(0, n);
        if (n < text.size() && text[n] == '\n')
            ++n;
        text = text.substr(n);
        parse_line(line, &c);
    }
    t.show(c.alt_cells.size()); // the alternates accepted
    return c;
}

sso_read read_sso_file(const std::string &path, sso_config *config)
{
    fn_trace t(__func__);
    // O_NOFOLLOW makes a symbolic link as the last part of the path fail with ELOOP, told apart
    // below as bad permissions; O_NONBLOCK keeps the open from hanging on a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return t.ret(errno == ELOOP ? sso_read::bad_permissions : sso_read::missing);
    struct stat st;
    // Asked of the descriptor, not the path, so the file checked is the file read. It must be a
    // regular file of root's that group and others cannot write: 0644 passes, 0664 does not.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
        close(fd);
        return t.ret(sso_read::bad_permissions);
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.size() < kMaxFile && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(fd);
    *config = parse_sso_text(text);
    return t.ret(sso_read::ok);
}

std::string sso_cell_path(const std::string &dcelocal)
{
    fn_trace t(__func__);
    std::string p = dcelocal + "/etc/security/sso_cell";
    if (p.size() > 1023)
        p.resize(1023);
    return t.ret(p);
}

} // namespace pamcell
