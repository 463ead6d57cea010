// Time stamps and DCE times as short date texts ("Mar  4 05:06" this year, "Mar  4  2019"
// otherwise), and the run's decision whether the directory's time stamps need shifting
// to local time.
#include <cds/cdsaux.h>

#include <cstring>
#include <string>

namespace {

const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char unknownDate[] = "<unknown>   ";

int correction = 1;   // shift time stamps to local time
bool decided = false; // the first time stamp text of the run decides

// A time stamp's text up to its "/" (the node) read back as a DCE time.
int stampToUtc(const cds_cts_t *ts, utc_t *out)
{
    char text[128];
    int size = sizeof text;
    if (dnsCvtTsToAsc(ts, text, &size) != CDS_SUCCESS)
        return -1;
    if (char *slash = std::strchr(text, '/'))
        *slash = '\0';
    return utc_mkasctime(out, text);
}

// Writes v right-aligned in width characters, padded with pad (as printf's %2d, %02d
// and %5d write a number that fits); false when it does not fit or is negative.
bool putNumber(char *&p, int v, int width, char pad)
{
    if (v < 0)
        return false;
    for (int i = width - 1; i >= 0; --i) {
        p[i] = v || i == width - 1 ? static_cast<char>('0' + v % 10) : pad;
        v /= 10;
    }
    p += width;
    return v == 0;
}

} // namespace

int GetThisYear()
{
    utc_t now;
    char text[50];
    int year = -1;
    if (utc_gettime(&now) != 0 || utc_asclocaltime(text, sizeof text, &now) != 0 || std::sscanf(text, "%d", &year) != 1)
        return -1;
    return year;
}

int MakeUTCString(const utc_t *time, char *buffer, int year)
{
    struct tm tm {};
    long tns = 0;
    int st = utc_localtime(&tm, &tns, nullptr, nullptr, time);
    if (st != 0)
        return st;
    if (year < 0)
        year = GetThisYear();
    int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    bool thisYear = tm.tm_year + 1900 == year;
    // written by hand: a long listing writes two of these for every entry
    char *p = buffer;
    std::memcpy(p, months[mon], 3);
    p += 3;
    *p++ = ' ';
    bool fits = putNumber(p, tm.tm_mday, 2, ' ');
    *p++ = ' ';
    if (thisYear) {
        fits = fits && putNumber(p, tm.tm_hour, 2, '0');
        *p++ = ':';
        fits = fits && putNumber(p, tm.tm_min, 2, '0');
    } else {
        fits = fits && putNumber(p, tm.tm_year + 1900, 5, ' ');
    }
    *p = '\0';
    if (!fits) { // a field outside its usual range
        if (thisYear)
            std::snprintf(buffer, CDSAUX_DATE_MAX, "%s %2d %02d:%02d", months[mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
        else
            std::snprintf(buffer, CDSAUX_DATE_MAX, "%s %2d %5d", months[mon], tm.tm_mday, tm.tm_year + 1900);
    }
    return 0;
}

void FormatLinkTimeoutData(const cds_timeout_t *timeout, char *buffer, size_t size, int year)
{
    char expiration[CDSAUX_DATE_MAX] = "";
    if (MakeUTCString(&timeout->expiration, expiration, year) != 0)
        expiration[0] = '\0';
    char extension[1024] = "";
    if (utc_ascreltime(extension, sizeof extension, &timeout->extension) != 0)
        extension[0] = '\0';
    if (char *dot = std::strchr(extension, '.'))
        *dot = '\0';
    std::snprintf(buffer, size, " [%s%s%s]", expiration, *extension ? " / " : "", extension);
}

void cdsaux_SetTimeCorrection(int correct)
{
    decided = correct >= 0;
    if (decided)
        correction = correct;
}

int DetermineCDSTimeStringCorrection(int *correct)
{
    utc_t before, after;
    cds_cts_t cts;
    bool accepted = false;
    for (int i = 0; i < 3 && !accepted; ++i) {
        if (utc_getusertime(&before) != 0 || cdsCreateCTS(&cts) != CDS_SUCCESS || utc_getusertime(&after) != 0)
            return 1;
        long tdf1 = 0, tdf2 = 0;
        int dst1 = 0, dst2 = 0;
        if (utc_anyzone(nullptr, 0, &tdf1, &dst1, &before) != 0 || utc_anyzone(nullptr, 0, &tdf2, &dst2, &after) != 0)
            return 1;
        utc_cmptype relation;
        accepted =
            tdf1 == tdf2 && dst1 == dst2 && utc_cmpmidtime(&relation, &before, &after) == 0 && relation == utc_equalTo;
    }
    if (!accepted)
        return 1;
    // the readings' local wall clocks taken as if they were GMT, with their inaccuracy
    utc_t rebuilt[2];
    const utc_t *readings[2] = {&before, &after};
    for (int i = 0; i < 2; ++i) {
        struct tm tm {
        }, inacc{};
        long tns = 0, ins = 0;
        if (utc_localtime(&tm, &tns, &inacc, &ins, readings[i]) != 0 ||
            utc_mkgmtime(&rebuilt[i], &tm, tns, &inacc, ins) != 0)
            return 1;
    }
    utc_t stamp, span;
    utc_cmptype relation;
    int st = stampToUtc(&cts, &stamp);
    if (st == 0)
        st = utc_spantime(&span, &rebuilt[0], &rebuilt[1]);
    if (st == 0)
        st = utc_cmpintervaltime(&relation, &span, &stamp);
    if (st != 0)
        return st;
    // A directory that stamps local wall-clock time puts its stamp inside that span. One
    // that stamps UTC puts it clear of the span, after it west of Greenwich and before
    // it east: those stamps are shown in local time as they are.
    *correct = relation == utc_equalTo || relation == utc_indeterminate;
    return 0;
}

int MakeLocalTimestampString(const cds_cts_t *ts, char *buffer, int year)
{
    if (!decided) {
        decided = true;
        int correct = 1;
        if (cdsaux_use_authn && DetermineCDSTimeStringCorrection(&correct) == 0)
            correction = correct;
        else
            std::fprintf(stderr,
                         "%s: Warning: unable to ascertain time correction used by CDS; time stamps printed may be "
                         "GMT.\n",
                         programName);
    }
    utc_t time;
    int st = stampToUtc(ts, &time);
    if (st == 0 && correction) {
        long tdf = 0;
        int dst = 0;
        struct tm tm {};
        long tns = 0;
        utc_t shifted;
        st = utc_localzone(nullptr, 0, &tdf, &dst, &time);
        if (st == 0)
            st = utc_gmtime(&tm, &tns, nullptr, nullptr, &time);
        if (st == 0)
            st = utc_mkanytime(&shifted, &tm, tns, nullptr, 0, tdf);
        if (st == 0)
            time = shifted;
    }
    if (st == 0)
        st = MakeUTCString(&time, buffer, year);
    if (st != 0)
        std::snprintf(buffer, CDSAUX_DATE_MAX, "%s", unknownDate);
    return st;
}

void FormatCDSTimeData(const cds_cts_t *created, const cds_cts_t *updated, char *buffer, int year)
{
    char c[CDSAUX_DATE_MAX] = "", u[CDSAUX_DATE_MAX] = "";
    if (MakeLocalTimestampString(created, c, year) != 0)
        c[0] = '\0';
    if (MakeLocalTimestampString(updated, u, year) != 0)
        u[0] = '\0';
    // each text is shorter than CDSAUX_DATE_MAX: both and the tab fit the buffer
    std::size_t nc = std::strlen(c), nu = std::strlen(u);
    std::memcpy(buffer, c, nc);
    buffer[nc] = '\t';
    std::memcpy(buffer + nc + 1, u, nu + 1);
}
