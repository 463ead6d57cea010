// Time stamps of namespace entries and values, and the nstime fixture record that
// keeps an entry's creation and update times across a dump and a load.
#include <cell/namespace.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace cell {

namespace {

// Stamps count units of 100 ns, so tv_nsec / 100 is the part of a stamp below one second.
constexpr long long units_per_second = 10000000;
// 141427 days of 86400 seconds, from 1582-10-15 to 1970-01-01; added to Unix time when a stamp is
// made and subtracted when one is read.
constexpr long long seconds_1582_to_1970 = 12219292800;

std::string add_times(Store &s, const Words &w)
{
    if (w.size() != 3)
        return "nstime wants <name> <created> <updated>";
    // Both times are parsed before the store is touched, so a bad one leaves the entry as it was.
    long long created, updated;
    if (!ns_parse_time(w[1], created) || !ns_parse_time(w[2], updated))
        return "bad time in nstime \"" + w[0] + "\" (want YYYY-MM-DD-hh:mm:ss.fff)";
    std::string err;
    switch (ns_set_times(s, w[0], created, updated, err)) {
    case NsResult::ok:
        return "";
    case NsResult::not_found:
        return "no entry \"" + w[0] + "\"";
    default:
        return err;
    }
}

std::vector<Words> dump_times(Store &s)
{
    std::vector<Words> out;
    // by kind, then name, as the entries' own records: not in the order they were made
    Stmt st(s, "SELECT name, created, updated FROM ns_entry WHERE name<>'/.:' ORDER BY kind, name");
    while (st.step())
        out.push_back(Words{st.text(0), ns_time_text(st.integer(1)), ns_time_text(st.integer(2))});
    return out;
}

// after the attribute values, whose loading moves the update time
std::string remove_times(Store &, const Words &)
{
    return "an entry's times go with the entry (remove its nsdir, nsobject, nslink or nsclearinghouse record)";
}

SectionRegistrar times(Section{"nstime", 250, {}, add_times, remove_times, dump_times});

} // namespace

long long ns_now()
{
    static std::atomic<long long> last{0};
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long t = (static_cast<long long>(now.tv_sec) + seconds_1582_to_1970) * units_per_second + now.tv_nsec / 100;
    long long prev = last.load();
    // strictly increasing within the process, so two stamps never compare equal
    while (true) {
        // A clock that stands still or steps back still yields a new stamp: with prev 1000 and t
        // 1000 or 900, the result is 1001.
        long long next = t > prev ? t : prev + 1;
        // On failure the exchange loads the current value into prev, so the next round works from
        // the stamp another thread has just taken.
        if (last.compare_exchange_weak(prev, next))
            return next;
    }
}

timespec ns_stamp_time(long long stamp)
{
    // Stamp 122192928005000000 gives second 0 and 500000000 ns. The division truncates toward
    // zero, so a negative stamp would give a negative tv_nsec; ns_time_text catches that case
    // itself.
    return timespec{static_cast<time_t>(stamp / units_per_second - seconds_1582_to_1970),
                    static_cast<long>(stamp % units_per_second * 100)};
}

std::string ns_time_text(long long stamp)
{
    timespec t = ns_stamp_time(stamp);
    tm tm{};
    // A stamp that cannot be shown as a date gets the text of stamp 0.
    if (stamp < 0 || !gmtime_r(&t.tv_sec, &tm))
        return "1582-10-15-00:00:00.000";
    char buf[64];
    // Milliseconds are cut, not rounded: a fraction of .1239999 is written as .123.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, t.tv_nsec / 1000000);
    return buf;
}

bool ns_parse_time(const std::string &text, long long &stamp)
{
    tm tm{};
    int used = 0;
    // %n reports how many characters were read. Requiring 19 rejects shortened fields, such as a
    // one-digit month, and fixes where the fraction must start.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d-%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &used) != 6 ||
        used != 19)
        return false;
    long long frac = 0;
    std::size_t pos = 19;
    // The fraction may be absent; if there is a point, one to seven digits must follow, seven
    // being the resolution of a stamp.
    if (pos < text.size()) {
        if (text[pos] != '.' || pos + 1 == text.size() || text.size() - pos - 1 > 7)
            return false;
        long long scale = units_per_second;
        for (++pos; pos < text.size(); ++pos) {
            if (!std::isdigit(static_cast<unsigned char>(text[pos])))
                return false;
            // Each digit is worth a tenth of the one before: ".25" adds 2 * 1000000 and 5 *
            // 100000, which is 2500000 units or a quarter of a second.
            scale /= 10;
            frac += (text[pos] - '0') * scale;
        }
    }
    if (tm.tm_year < 1583 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Reads the fields as UTC, the counterpart of gmtime_r in ns_time_text, so the local time zone
    // has no effect.
    time_t t = timegm(&tm);
    stamp = (static_cast<long long>(t) + seconds_1582_to_1970) * units_per_second + frac;
    return true;
}

} // namespace cell
