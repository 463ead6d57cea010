// Message lookup, messaging set-up and the log line writer.
#include "messages.h"

#include "paths.h"

#include <cds/cmc_texts.h>

#include <nl_types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Turns a message id and its arguments into text and writes log lines. An id is first checked
// against the two families, then its built-in text is found, and a catalogue text replaces that
// one if it takes the same arguments. The formatted result belongs to the msgData object and is
// freed by its next lookup. SetupMessaging has to run before the first lookup for the command's
// own catalogue directory to be searched, since catopen reads NLSPATH.
bool IsCmcMsg(uint32_t id) { return id >= cmc_first_id && id <= cmc_last_id; }

bool IsMsgNumOutOfRange(uint32_t id) { return !IsCmcMsg(id) && !(id >= bak_first_id && id <= bak_last_id); }

const char *GetFormatFromDefaultTable(uint32_t id)
{
    if (IsCmcMsg(id))
        return cmc_default_text(id);
    const bak_text_t *end = bak_msg_table + bak_msg_table_size;
    // The binary search relies on the table being sorted by id. It yields the first row not below
    // id, so the id is compared again to tell a hit from a gap.
    const bak_text_t *row =
        std::lower_bound(bak_msg_table, end, id, [](const bak_text_t &r, uint32_t v) { return r.id < v; });
    return row != end && row->id == id ? row->text : nullptr;
}

namespace {

// The conversions of a format, in order ("%s%d" gives "sd"); a catalogue text is used
// only when it asks for the same arguments as the built-in one.
std::string conversions(const char *format)
{
    std::string out;
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // Flags, width and precision do not change which argument is read and are dropped, while l
        // and h are kept: "%-5ld" gives "ld". A "%%" gives "%".
        while (*p && std::strchr("-+ #0123456789.lhjzt", *p)) {
            if (*p == 'l' || *p == 'h')
                out += *p;
            ++p;
        }
        if (!*p)
            break;
        out += *p;
    }
    return out;
}

} // namespace

msgData::~msgData() { releaseMessageBuffer(); }

void msgData::releaseMessageBuffer()
{
    std::free(text_);
    // Cleared so that a second release, as by the destructor, frees nothing twice.
    text_ = nullptr;
}

const char *msgData::GetMessage(uint32_t id, ...)
{
    va_list ap;
    va_start(ap, id);
    const char *text = vGetMessage(id, ap);
    va_end(ap);
    return text;
}

const char *msgData::vGetMessage(uint32_t id, va_list ap)
{
    releaseMessageBuffer();
    if (IsMsgNumOutOfRange(id)) {
        // A separate object formats the complaint. Its id is within the bak family, so this does
        // not recurse again.
        msgData other;
        vaultio_backup_Log(other.GetMessage(bak_out_of_range, static_cast<unsigned long>(id),
                                            static_cast<unsigned long>(bak_first_id),
                                            static_cast<unsigned long>(bak_last_id)));
        return &empty_;
    }
    const char *builtin = GetFormatFromDefaultTable(id);
    const char *format = builtin;
    nl_catd cat = catopen(IsCmcMsg(id) ? cmc_catalogue_name : bak_catalogue_name, NL_CAT_LOCALE);
    bool opened = cat != reinterpret_cast<nl_catd>(-1);
    if (opened) {
        // The number within the catalogue is the low 12 bits of the id: 0x1064a07d asks for
        // message 125 of set 1. The odd default text shows that the catalogue has no such message.
        const char *found = catgets(cat, 1, static_cast<int>(id & 0xfff), "?NOPE?");
        if (found && std::strcmp(found, "?NOPE?") != 0 && (!builtin || conversions(found) == conversions(builtin)))
            format = found;
    }
    char *buf = format ? static_cast<char *>(std::malloc(4096)) : nullptr;
    if (!buf) {
        if (opened)
            catclose(cat);
        return &empty_;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Longer texts are cut to 4095 characters and the closing null.
    std::vsnprintf(buf, 4096, format, ap);
#pragma GCC diagnostic pop
    // Closed only after formatting, because format may point into the catalogue's memory.
    if (opened)
        catclose(cat);
    char *shrunk = static_cast<char *>(std::realloc(buf, std::strlen(buf) + 1));
    // If shrinking fails, the larger buffer is still valid and is kept.
    text_ = shrunk ? shrunk : buf;
    return text_;
}

namespace {
// The entry now in the environment, kept so that a later set-up can free it.
char *nlspath = nullptr;
}

void SetupMessaging(const char *argv0)
{
    std::string dir = GetCommandLocation(argv0);
    std::string value = "NLSPATH=" + dir + "/dce_modules/%L/%N:/usr/lib/locale/%L/LC_MESSAGES/%N";
    const char *old = std::getenv("NLSPATH");
    if (old && *old)
        value += std::string(":") + old;
    // putenv keeps the pointer instead of a copy, so the entry needs memory that outlives this
    // call. The previous entry is freed only after the new one has taken its place.
    char *entry = strdup(value.c_str());
    if (!entry)
        return;
    putenv(entry);
    std::free(nlspath);
    nlspath = entry;
}

void vaultio_backup_Log(const char *text)
{
    time_t now = time(nullptr);
    char stamp[64];
    struct tm tm;
    localtime_r(&now, &tm);
    // the ctime form without its new line
    strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
    std::fprintf(stderr, "%s: %s", stamp, text ? text : "");
    std::fflush(stderr);
    sync();
}

// The text belongs to md, so it is written before md goes out of scope.
void vaultio_backup_LogMsg(uint32_t id, ...)
{
    msgData md;
    va_list ap;
    va_start(ap, id);
    const char *text = md.vGetMessage(id, ap);
    va_end(ap);
    vaultio_backup_Log(text);
}
