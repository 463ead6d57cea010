// The web programs' trace facility: settings, trace files and filtered trace points.
#include <web/ras_trace.h>
#include <web/ras_trace_settings.h>

#include <dce/dce_clock.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Writes trace records to numbered files, filtered by level, component and type. This pointer is
// the switch: it is null until setup_locked has opened a file, and RAS_trace_values returns at
// once while it is null, so RAS_trace_setup has to run before such trace points show up. RAS_trace
// does the work under one mutex: it filters, formats, writes and, at the record limit, moves on to
// the next file. Settings come from the environment and a settings file and are read again at each
// such move.
std::atomic<FILE *> RAS_trace_file{nullptr};

namespace {

// room for the data part of one record
constexpr std::size_t kDataRoom = 1023;
// One less than kDataRoom, because append_item puts a blank before the text: 1 + 1022 = 1023.
constexpr std::size_t kTextItemMax = 1022;
// the most values one RAS_trace_values record takes
constexpr unsigned kValuesMax = 8;
// the last file number before numbering starts again at 0
constexpr unsigned kLastFileNumber = 1000;
// a file shared by several processes: owner and group write, nobody else
constexpr mode_t kTraceFileMode = 0660;

using Settings = RAS_trace_settings;

struct TraceState {
    std::mutex lock; // records come from every thread; rotation closes and reopens the file
    // Goes back to true at the record limit, which makes setup_locked open the next file.
    bool first_time = true;
    Settings settings;
    std::string filename; // base name, plus the process id unless single-file
    std::string pid, ppid;
    unsigned long number = 0; // records in the current file
    unsigned extension = 0;   // number of the current file
};

// A local static is built at its first use, so tracing also works from static constructors in
// other files.
TraceState &state()
{
    static TraceState s;
    return s;
}

// Reads a decimal number and ignores what follows it: "12abc" gives 12. Text that is empty, does
// not begin with a number or is out of range gives false and leaves *out alone.
bool parse_number(const std::string &text, unsigned long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
        return false;
    *out = v;
    return true;
}

struct RawSettings {
    // The positions matter: apply and setup_locked pick the settings by index, 0 for RAS_TRACE up
    // to 6 for RAS_SINGLE_FILE.
    const char *names[7] = {"RAS_TRACE", "RAS_COMPONENTS", "RAS_TYPES",      "RAS_LEVEL",
                            "RAS_LIMIT", "RAS_KEEP",       "RAS_SINGLE_FILE"};
    // Tells a setting that is absent from one that is present but empty.
    bool set[7] = {};
    std::string value[7];

    // Names match without regard to case, unknown ones are ignored, and the last of several equal
    // names wins.
    void put(const std::string &name, const std::string &v)
    {
        for (int i = 0; i < 7; ++i) {
            if (compare(name.c_str(), names[i]) == 0) {
                set[i] = true;
                value[i] = v;
            }
        }
    }
};

// Lines longer than the buffer are read as several lines, the file's form since it began.
void read_settings(FILE *f, RawSettings *file)
{
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The line is split at its first '=', so a value may contain more of them. Blanks are not
        // trimmed: "RAS_LEVEL =5" yields a name that matches nothing.
        char *eq = std::strchr(line, '=');
        if (eq == nullptr)
            continue;
        std::string name(line, eq);
        std::string value(eq + 1);
        // the value ends at the line end; a last line may lack its newline
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        file->put(name, value);
    }
}

// Overlays the settings that are present; an absent one, or a number that does not parse, keeps
// its earlier value. RAS_SINGLE_FILE is left to the callers, and setup_locked passes with_base as
// false because it has settled the base name itself.
void apply(Settings *s, const RawSettings &raw, bool with_base)
{
    if (with_base && raw.set[0])
        s->base = raw.value[0];
    if (raw.set[1])
        s->components = raw.value[1];
    if (raw.set[2])
        s->types = raw.value[2];
    unsigned long n;
    if (raw.set[3] && parse_number(raw.value[3], &n))
        s->level = n;
    if (raw.set[4] && parse_number(raw.value[4], &n))
        s->limit = n;
    if (raw.set[5] && parse_number(raw.value[5], &n))
        s->keep = n;
}

// A null f gives the defaults, so callers need not treat a failed open apart. Single-file mode
// needs exactly "ON", in capitals.
Settings settings_of(FILE *f)
{
    RawSettings raw;
    if (f != nullptr)
        read_settings(f, &raw);
    Settings s;
    apply(&s, raw, true);
    s.single_file = raw.set[6] && raw.value[6] == "ON";
    return s;
}

// Pads to at least three digits: 7 gives ".007" and 1000 gives ".1000". Opening and removing both
// build names here, so they agree.
std::string numbered_name(const std::string &name, unsigned number)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%3.3u", number);
    return name + suffix;
}

// Opens a trace file without following a link and with a mode of its own, whatever the
// umask; *created tells whether this call made the file.
FILE *open_trace_file(const std::string &path, bool append, bool *created)
{
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
    // Exclusive creation comes first because only that tells whether this call made the file. A
    // link under this name fails with EEXIST, and O_NOFOLLOW then refuses it in the second open.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kTraceFileMode);
    *created = fd >= 0;
    if (fd >= 0) {
        ::fchmod(fd, kTraceFileMode);
    } else if (errno == EEXIST) {
        // an existing file is used only when it is a regular file of this process's user:
        // one another user made beforehand would let them read what is traced
        fd = ::open(path.c_str(), flags | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            ::close(fd);
            return nullptr;
        }
        // Emptied only now, and not with O_TRUNC, so that a file failing the tests above keeps its
        // contents.
        if (fd >= 0 && !append && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0)
        return nullptr;
    FILE *f = ::fdopen(fd, append ? "a" : "w");
    if (f == nullptr)
        ::close(fd);
    return f;
}

// Needs st.lock. Runs once for each trace file: at the first use and again after each change of
// file.
void setup_locked(TraceState &st)
{
    if (!st.first_time)
        return;
    // Cleared before anything can fail, so a trace file that cannot be opened is not tried again
    // at every record.
    st.first_time = false;
    time_t now = dce_clock_time();
    st.pid = std::to_string(::getpid());
    st.ppid = std::to_string(::getppid());

    RawSettings env;
    for (int i = 0; i < 7; ++i) {
        if (const char *v = std::getenv(env.names[i])) {
            env.set[i] = true;
            env.value[i] = v;
        }
    }
    // RAS_TRACE in the environment: the file is not read at all
    Settings s;
    if (!env.set[0])
        s = RAS_read_trace_settings_file(RAS_SETTINGS_FILE);
    if (env.set[6])
        s.single_file = env.value[6] == "ON";
    if (env.set[0])
        s.base = env.value[0];
    st.settings = s;
    // No base name means that tracing is off; RAS_trace_file stays null.
    if (s.base.empty())
        return;
    // With the base "trace" and process id 4711 the first file is "trace4711.000", in single-file
    // mode "trace.000".
    st.filename = s.base + (s.single_file ? "" : st.pid);
    apply(&st.settings, env, false);

    bool created = false;
    FILE *f = open_trace_file(numbered_name(st.filename, st.extension), s.single_file, &created);
    if (f == nullptr)
        return;
    if (!s.single_file) {
        std::fprintf(f, "\nRAS Trace Initialized: ");
        struct tm tm {};
        char when[64];
        ::localtime_r(&now, &tm);
        std::fprintf(f, "%s\n", ::asctime_r(&tm, when));
        std::fprintf(f, "Process ID/Parent Process ID:  %s %s\n\n", st.pid.c_str(), st.ppid.c_str());
        std::fprintf(f, "%s %s %s %s %s %s %s %s:%s %s\n", "record", "timeval ", "object  ", "threadid", "type",
                     "component", "function", "filename", "linenum", "data");
    } else if (created) {
        // Processes sharing the file append to it, so only the one that created it writes the
        // column titles.
        std::fprintf(f, " %s", "pid");
        std::fprintf(f, "/%s", "ppid");
        std::fprintf(f, " %s %s %s %s %s %s %s %s:%s %s\n", "record", "timeval ", "object  ", " tid", "type",
                     "component", "function", "filename", "linenum", "data");
    }
    std::fflush(f);
    // Published last, when the file is open and its heading written.
    RAS_trace_file.store(f);
}

// Plain substring tests on the list. For the component "web.cache" any of "all", "web*" or
// "web.cache" in the list is enough; the prefix ends at the first dot.
bool component_passes(const std::string &list, const char *component)
{
    if (list.find("all") != std::string::npos)
        return true;
    if (const char *dot = std::strchr(component, '.')) {
        std::string prefix(component, dot);
        if (list.find(prefix + "*") != std::string::npos)
            return true;
    }
    return list.find(component) != std::string::npos;
}

bool type_passes(const std::string &list, const char *type)
{
    return list.find("all") != std::string::npos || list.find(type) != std::string::npos;
}

// Adds one value as text. An unknown kind adds nothing.
void append_item(std::string *out, const RAS_data_item &item)
{
    char buf[64];
    switch (item.kind) {
    case RAS_POINTER:
        std::snprintf(buf, sizeof buf, " %8.8lx", static_cast<unsigned long>(item.value));
        *out += buf;
        break;
    // The casts here and below keep the low 32 bits of the value.
    case RAS_SIGNED:
        std::snprintf(buf, sizeof buf, " %d", static_cast<int>(item.value));
        *out += buf;
        break;
    case RAS_UNSIGNED:
        std::snprintf(buf, sizeof buf, " %u", static_cast<unsigned>(item.value));
        *out += buf;
        break;
    case RAS_CHARS4: {
        auto v = static_cast<std::uint32_t>(item.value);
        if (v == 0) {
            *out += " NULL";
        } else {
            // The highest byte comes first: 0x41424344 prints as "ABCD".
            std::snprintf(buf, sizeof buf, " %c%c%c%c", static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                          static_cast<char>(v >> 8), static_cast<char>(v));
            *out += buf;
        }
        break;
    }
    case RAS_BYTES: {
        if (item.value == 0) {
            *out += "NULL";
            break;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(item.value);
        // value is an address and length the number of bytes there. The loop stops once the text
        // has outgrown the record, and RAS_trace cuts the surplus.
        for (unsigned i = 0; i < item.length && out->size() <= kDataRoom; ++i) {
            std::snprintf(buf, sizeof buf, " %2.2X", static_cast<unsigned>(p[i]));
            *out += buf;
        }
        break;
    }
    case RAS_STRING: {
        if (item.value == 0) {
            *out += "NULL";
            break;
        }
        const char *text = reinterpret_cast<const char *>(item.value);
        // strnlen bounds the read at 1022 characters. Newlines become blanks so that a record
        // stays on one line.
        std::string t(text, ::strnlen(text, kTextItemMax));
        for (char &c : t)
            if (c == '\n')
                c = ' ';
        *out += " ";
        *out += t;
        break;
    }
    default:
        break;
    }
}

void remove_old_files(const TraceState &st, unsigned previous)
{
    // With previous 5 and keep 2 this starts at 2 and removes 002, 001 and 000, leaving 003 to 005
    // beside the current file. Signed arithmetic lets the start fall below 0, in which case
    // nothing is removed.
    long from = static_cast<long>(previous) - static_cast<long>(st.settings.keep) - 1;
    for (long n = from; n >= 0; --n) {
        // Earlier calls have removed the lower numbers already, so the first one that cannot be
        // removed ends the walk.
        if (::unlink(numbered_name(st.filename, static_cast<unsigned>(n)).c_str()) != 0)
            break;
    }
}

} // namespace

// A file that cannot be opened gives the default settings.
RAS_trace_settings RAS_read_trace_settings_file(const char *path)
{
    FILE *f = std::fopen(path, "re");
    Settings s = settings_of(f);
    if (f != nullptr)
        std::fclose(f);
    return s;
}

RAS_trace_settings RAS_read_trace_settings_text(const std::string &text)
{
    if (text.empty())
        return Settings{};
    // The const_cast does no harm, because a stream opened with "r" does not write to the text.
    // Empty text was dealt with above, so the size is never 0 here.
    FILE *f = ::fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    Settings s = settings_of(f);
    if (f != nullptr)
        std::fclose(f);
    return s;
}

// Gives 0 for strings equal but for case and 1 for all others. It sets no order, so it cannot
// serve for sorting.
int compare(const char *a, const char *b)
{
    std::size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb)
        return 1;
    for (std::size_t i = 0; i < la; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return 1;
    }
    return 0;
}

// Opens the trace file ahead of the first record, which RAS_trace_values relies on; further calls
// do nothing.
void RAS_trace_setup()
{
    TraceState &st = state();
    std::lock_guard<std::mutex> g(st.lock);
    setup_locked(st);
}

// Holds the lock from setup to the last write, so records of several threads do not mix and none
// meets a file being closed. Null names are replaced by fixed words before they reach the filters.
void RAS_trace(const char *type, const RAS_data *data, unsigned long object, unsigned level, const char *component,
               const char *function, const char *file, unsigned line)
{
    TraceState &st = state();
    std::lock_guard<std::mutex> g(st.lock);
    setup_locked(st);
    FILE *f = RAS_trace_file.load();
    if (f == nullptr)
        return;
    if (type == nullptr)
        type = "trace";
    if (component == nullptr)
        component = "none";
    if (file == nullptr)
        file = "none";
    if (function == nullptr)
        function = "none";
    const Settings &s = st.settings;
    // Level 0 passes all filters. Otherwise a record needs a level no higher than the configured
    // one: with 5 configured, 5 is written and 9 is not.
    if (level != 0) {
        if (level > s.level || !component_passes(s.components, component) || !type_passes(s.types, type))
            return;
    }

    // Only records that passed the filters count toward the limit.
    st.number += 1;
    char head[1024];
    auto now = static_cast<unsigned long>(dce_clock_time());
    if (s.single_file) {
        std::snprintf(head, sizeof head, "%4.4lx/%4.4lx %6.6lu %8.8lx %8.8lx %4.4lx %s %s %s %s:%u",
                      std::strtoul(st.pid.c_str(), nullptr, 10), std::strtoul(st.ppid.c_str(), nullptr, 10), st.number,
                      now, object, 1UL, type, component, function, file, line);
    } else {
        std::snprintf(head, sizeof head, "%6.6lu %8.8lx %8.8lx %8.8lx %s %s %s %s:%u", st.number, now, object, 1UL,
                      type, component, function, file, line);
    }
    std::string items;
    if (data != nullptr) {
        for (unsigned i = 0; i < data->count && items.size() < kDataRoom; ++i)
            append_item(&items, data->items[i]);
    }
    // The last item may have run over, so the data part is cut to exactly 1023 characters.
    if (items.size() > kDataRoom)
        items.resize(kDataRoom);
    std::fprintf(f, "%s%s\n", head, items.c_str());
    // Flushed for each record, so that what was traced is in the file even if the process dies
    // next.
    std::fflush(f);

    // A limit of 0 means that the file is never changed.
    if (st.number >= s.limit && s.limit != 0) {
        // Cleared before the close, so that RAS_trace_values in other threads sees no file
        // meanwhile. If the next file cannot be opened it stays null and tracing ends.
        RAS_trace_file.store(nullptr);
        std::fclose(f);
        st.number = 0;
        unsigned previous = st.extension;
        st.extension = previous >= kLastFileNumber ? 0 : previous + 1;
        // Makes setup_locked run in full again, reading the settings afresh and opening the file
        // numbered by extension.
        st.first_time = true;
        setup_locked(st);
        remove_old_files(st, previous);
    }
}

void RAS_trace_values(const RAS_origin &origin, const char *type, const char *function, unsigned line,
                      std::initializer_list<RAS_value> values, unsigned long object)
{
    // A cheap test without the lock keeps trace points inexpensive while tracing is off. The file
    // may still change after it, so RAS_trace loads the pointer again under the lock.
    if (RAS_trace_file.load() == nullptr)
        return;
    RAS_data_item items[kValuesMax];
    unsigned count = 0;
    // Null strings are left out altogether, and values beyond the eighth are dropped without
    // notice.
    for (const RAS_value &v : values)
        if (count < kValuesMax && !(v.item.kind == RAS_STRING && v.item.value == 0))
            items[count++] = v.item;
    RAS_data data{count, items};
    RAS_trace(type, &data, object, origin.level, origin.component, function, origin.file, line);
}

// Writes the entry record now and leaves the exit record to the destructor, so a traced function
// gets both whichever way it returns.
RAS_trace_scope::RAS_trace_scope(const RAS_origin &origin, const char *function, unsigned line,
                                 std::initializer_list<RAS_value> values)
    : origin_(origin), function_(function), line_(line)
{
    RAS_trace_values(origin_, "entry", function_, line_, values);
}

// Also runs when an exception leaves the scope. The line shown is that of the entry record, not
// the place of the return.
RAS_trace_scope::~RAS_trace_scope() { RAS_trace_values(origin_, "exit", function_, line_); }
