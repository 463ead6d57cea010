// The daemons' start arguments from etc/cfgarg.dat: options of a daemon's table go
// into the host's fields, every other word stays with the component's arguments.
#include "cellconf/comp_state.h"
#include "cellconf/config_base.h"
#include "cellconf/messages.h"
#include "cellconf/strutil.h"

#include "common/strings.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using dcehost::heap_copy;

namespace {

// cfgarg.dat names and the component entries whose args receive the text.
struct DaemonArgs {
    const char *daemon;
    COMP dce_components::*entry;
};

// The order in which the arguments of every daemon are taken at start-up.
const DaemonArgs kStartOrder[] = {
    {"dced", &dce_components::rpc},          {"dceunixd", &dce_components::dceunixd},
    {"secd", &dce_components::sec_svr},      {"secd", &dce_components::sec_rep},
    {"cdsd", &dce_components::cds_svr},      {"cdsd", &dce_components::cds_second},
    {"cdsadv", &dce_components::cds_cl},     {"cdsclerk", &dce_components::slim_client},
    {"cellmibd", &dce_components::snmp},     {"certmapd", &dce_components::idms},
    {"nsscelld", &dce_components::nsswitch}, {"gdad", &dce_components::gda_svr},
    {"dtsd", &dce_components::dts_client},   {"dtsd", &dce_components::dts_local},
    {"dtsd", &dce_components::dts_global},   {"auditd", &dce_components::sec_audit},
    {"emsd", &dce_components::ems},
};

// The daemons whose lines are parsed with an option table.
struct ParsedDaemon {
    const char *daemon;
    ARG_STRUCT *table;
    COMP dce_components::*entry;
};

void set_args(COMP *entry, char *text)
{
    FreeArgs(entry->args);
    entry->args = text;
}

// Words of a line, split at blanks, tabs, CRs and newlines.
std::vector<std::wstring> words_of(const wchar_t *text)
{
    std::vector<std::wstring> words;
    std::wstring word;
    for (const wchar_t *p = text;; ++p) {
        if (*p == L'\0' || *p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == L'\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// The word at *i, joined with single blanks to the following words up to the one
// that ends with a double quote when it opens a quote it does not close. *i is left
// on the last word taken.
std::wstring quoted_word(const std::vector<std::wstring> &words, size_t *i)
{
    std::wstring w = words[*i];
    bool opens = w[0] == L'"' && (w.size() < 2 || w.back() != L'"');
    while (opens && *i + 1 < words.size()) {
        ++*i;
        w += L' ';
        w += words[*i];
        if (words[*i].back() == L'"')
            break;
    }
    return w;
}

// The multibyte text of `w`, whole characters only, at most `limit` bytes.
std::string narrow(const std::wstring &w, size_t limit)
{
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t c : w) {
        size_t n = std::wcrtomb(buf, c, &state);
        if (n == static_cast<size_t>(-1) || out.size() + n > limit)
            break;
        out.append(buf, n);
    }
    return out;
}

void store_number(dce_host_data *host, long field, int wide, long value)
{
    char *at = reinterpret_cast<char *>(host) + field;
    if (wide) {
        int32_t v = static_cast<int32_t>(value);
        std::memcpy(at, &v, sizeof v);
    } else {
        int16_t v = static_cast<int16_t>(value);
        std::memcpy(at, &v, sizeof v);
    }
}

// A numeric option value: all digits and within the field's width.
bool number_of(const std::wstring &w, int wide, long *value)
{
    if (w.empty() || w.size() > 10)
        return false;
    long v = 0;
    for (wchar_t c : w) {
        if (c < L'0' || c > L'9')
            return false;
        v = v * 10 + (c - L'0');
    }
    if (v > (wide ? INT32_MAX : INT16_MAX))
        return false;
    *value = v;
    return true;
}

void apply_option(const ARG_STRUCT &opt, const std::vector<std::wstring> &words, size_t *i, dce_host_data *host)
{
    if (opt.takes_value) {
        if (*i + 1 >= words.size())
            return;
        ++*i;
        std::wstring value = quoted_word(words, i);
        if (opt.numeric) {
            long v;
            if (number_of(value, opt.wide, &v))
                store_number(host, opt.field, opt.wide, v);
        } else if (opt.max_len > 0) {
            std::string text = narrow(value, static_cast<size_t>(opt.max_len) - 1);
            std::memcpy(reinterpret_cast<char *>(host) + opt.field, text.c_str(), text.size() + 1);
        }
    } else {
        store_number(host, opt.field, opt.wide, opt.flag_value);
    }
    if (opt.set_field >= 0)
        store_number(host, opt.set_field, opt.wide, opt.set_value);
}

// The raw arguments of each daemon of `order` into their entries, through one file.
unsigned raw_args(dce_host_data *host, const DaemonArgs *order, size_t count)
{
    ConfigArg file(MSG_SCREEN | MSG_LOG);
    for (size_t i = 0; i < count; ++i) {
        char *value = nullptr;
        int rc = file.GetItem(order[i].daemon, &value);
        if (rc) {
            delete[] value;
            return static_cast<unsigned>(rc);
        }
        set_args(&(host->components->*order[i].entry), value);
    }
    return 0;
}

} // namespace

size_t wcstombsAppend(char **text, const wchar_t *wide)
{
    const char *old = *text ? *text : "";
    size_t old_len = std::strlen(old);
    size_t wide_len = wide ? std::wcslen(wide) : 0;
    // a wide character can take up to MB_CUR_MAX bytes in the locale's encoding
    size_t room = old_len + wide_len * MB_CUR_MAX + 1;
    char *out = new char[room];
    std::memcpy(out, old, old_len);
    size_t n = wide ? std::wcstombs(out + old_len, wide, room - old_len) : 0;
    if (n == static_cast<size_t>(-1)) {
        delete[] out;
        return n;
    }
    out[old_len + n] = '\0';
    delete[] * text;
    *text = out;
    return n;
}

int GetArgs(const char *daemon, ARG_STRUCT *table, dce_host_data *host, char **rest)
{
    if (!daemon)
        return 1;
    *rest = nullptr;
    ConfigArg file(MSG_SCREEN | MSG_LOG);
    char *value = nullptr;
    int rc = file.GetItem(daemon, &value);
    if (rc || !value) {
        delete[] value;
        return rc;
    }
    if (!table) {
        *rest = value;
        return 0;
    }
    wchar_t *line = GetWcsString(value);
    delete[] value;
    if (!line)
        return 0;
    std::vector<std::wstring> words = words_of(line);
    delete[] line;

    for (ARG_STRUCT *opt = table; opt->option; ++opt)
        opt->woption = GetWcsString(opt->option);
    for (size_t i = 0; i < words.size(); ++i) {
        const ARG_STRUCT *match = nullptr;
        for (const ARG_STRUCT *opt = table; opt->option && !match; ++opt)
            if (opt->woption && words[i] == opt->woption)
                match = opt;
        if (match) {
            apply_option(*match, words, &i, host);
            continue;
        }
        std::wstring word = quoted_word(words, &i);
        if (*rest)
            wcstombsAppend(rest, L" ");
        wcstombsAppend(rest, word.c_str());
    }
    for (ARG_STRUCT *opt = table; opt->option; ++opt) {
        delete[] opt->woption;
        opt->woption = nullptr;
    }
    return 0;
}

unsigned GetDceArgs(dce_host_data *host)
{
    const ParsedDaemon parsed[] = {
        {"dced", DceDcedArgArray, &dce_components::rpc},
        {"dceunixd", DceDceUnixdArgArray, &dce_components::dceunixd},
        {"cdsadv", DceCdsadvArgArray, &dce_components::cds_cl},
        {"gdad", DceGdadArgArray, &dce_components::gda_svr},
    };
    for (const ParsedDaemon &d : parsed) {
        char *rest = nullptr;
        if (int rc = GetArgs(d.daemon, d.table, host, &rest))
            return static_cast<unsigned>(rc);
        set_args(&(host->components->*d.entry), rest);
        if (d.table == DceDcedArgArray && host->pesite_update_time == 0)
            host->no_pesite_update = 1;
    }
    // the daemons without an option table, in start order
    std::vector<DaemonArgs> others;
    for (const DaemonArgs &a : kStartOrder) {
        bool is_parsed = false;
        for (const ParsedDaemon &d : parsed)
            is_parsed = is_parsed || std::strcmp(a.daemon, d.daemon) == 0;
        if (!is_parsed)
            others.push_back(a);
    }
    return raw_args(host, others.data(), others.size());
}

unsigned GetStartDCEargs(dce_host_data *host)
{
    return raw_args(host, kStartOrder, sizeof kStartOrder / sizeof kStartOrder[0]);
}
