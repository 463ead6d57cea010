// nslist: one line per entry, or per entry of a directory, with its type letters and on
// request its times, soft-link targets and time-outs; follows links and descends.
#include <cds/cdsaux.h>

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

int longListing = 0, followLink = 0, recursiveListing = 0;
// Stays -1 unless -long is given. The formatters that take it are called only for the long
// listing.
int thisYear = -1;
const char header[] = "T C     Creation\tLast Mod\tName\n";
bool anyOutput = false;      // something was written on standard output
bool afterDirectory = false; // the last thing written was a directory listing

// The attribute has the compiler check the arguments against the format. Names must go in as
// arguments, not as the format itself.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    anyOutput = true;
}

// Writes the pieces of a line as they stand (names are data, never a format): a
// recursive listing writes a line for every entry of the cell, so the pieces are put
// together first and handed to the stream at once.
void put(std::initializer_list<std::string_view> pieces)
{
    // Static, so that its storage is used again from call to call instead of being allocated for
    // each entry.
    static std::string text;
    text.clear();
    for (std::string_view p : pieces)
        text.append(p);
    // The unlocked write skips the stream's lock, which holds good only while one thread writes to
    // standard output.
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    anyOutput = true;
}

// A failed read of the attributes still gives two columns with the tab between them, so the name
// that follows stays in its place.
std::string timesText(int32_t status, const cds_cts_t &created, const cds_cts_t &updated)
{
    if (status != 0)
        return "unknown     \tunknown     ";
    // FormatCDSTimeData is given no size, so the room for two dates has to be right here.
    char text[2 * CDSAUX_DATE_MAX];
    FormatCDSTimeData(&created, &updated, text, thisYear);
    return text;
}

std::string linkPart(const char *target, const cds_timeout_t &timeout, int hasTimeout)
{
    std::string s = std::string(" -> ") + target;
    if (hasTimeout) {
        char text[1200];
        FormatLinkTimeoutData(&timeout, text, sizeof text, thisYear);
        s += text;
    }
    return s;
}

// The times (and for a link its target) of an entry, as the long listing shows them.
struct Extra {
    std::string times, link;
};

// Without -long both strings stay empty, so callers can join them into a line with no test of
// their own. A failed read is not returned: it shows as "unknown" times and the listing goes on. A
// null directory means that name is already the full name.
Extra extraOf(const char *directory, const char *name, int entryType)
{
    Extra e;
    if (!longListing)
        return e;
    cds_cts_t created{}, updated{};
    // Starts as an empty string so that linkPart has a terminated text even if the call below
    // leaves it alone.
    char target[CDSAUX_NAME_MAX] = "";
    cds_timeout_t timeout{};
    int hasTimeout = 0;
    bool isLink = entryType == cdsSLink;
    int32_t st = GetExtraAttributes(directory, name, entryType, &created, &updated, isLink ? target : nullptr,
                                    isLink ? &timeout : nullptr, isLink ? &hasTimeout : nullptr, cdsConfidenceLevel);
    e.times = "  " + timesText(st, created, updated);
    if (isLink)
        e.link = linkPart(target, timeout, hasTimeout);
    return e;
}

// An entry that the type restrictions leave out gives 0 with *listed untouched. That is how
// nslist_Main can later tell "nothing listed" from an error.
int32_t ListSingleName(const char *name, int *listed, bool afterDir)
{
    CDSEntryTypeSet set = 0;
    int32_t st = DetermineCDSEntryTypeSet(name, cdsConfidenceLevel, &set);
    if (st != 0) {
        PrintDCEError(1, name, "Unable to determine CDS entry type", static_cast<uint32_t>(st));
        return st;
    }
    if (!set || !PrintThisEntryAnyKind(set))
        return 0;
    bool isLink = set & CDS_TYPE_SOFTLINK;
    Extra e = extraOf(nullptr, name, isLink ? cdsSLink : cdsObj);
    if (afterDir)
        line("\n");
    // Single names in a row share one header, and a new one is due after a directory listing.
    // afterDir is tested by itself because the empty line just written has already set anyOutput.
    if (longListing && (!anyOutput || afterDir))
        line("%s", header);
    char letters[8];
    MakeCDSTypePrintString(set, letters);
    line("%2s%s%s\t%s%s\n", letters, "", e.times.c_str(), name, e.link.c_str());
    std::fflush(stdout);
    *listed = 1;
    return 0;
}

// Lists objects, then soft links, then child directories, and descends last. The result tells only
// of this directory's own enumerations and of lack of memory; trouble with one entry or within a
// sub-directory is printed on the spot and not returned.
int32_t ListCdsDir(const std::string &directory, int *listed)
{
    cds_handle_t h = cdsGetHandle();
    if (!h)
        return cdsaux_s_no_memory;
    bool headerDone = false;
    // To be called just before an entry is written. The header thus waits for the first entry, and
    // a directory with nothing to show prints none.
    auto entryLine = [&]() {
        if (longListing && !headerDone)
            line("%s", header);
        headerDone = true;
        *listed = 1;
    };
    int32_t result = 0;
    // each enumeration on the handle cleared before it; the end of one is normal
    auto enumerate = [&](int kind, auto &&each) {
        cdsClearHandle(h);
        for (;;) {
            cdsFlagStat_t flags;
            cdsaux_InitCDSFlags(&flags, cdsConfidenceLevel, nullptr);
            char *name = nullptr;
            int rc = kind == cdsObj     ? cdsEnumObj(directory.c_str(), h, nullptr, &name, nullptr, &flags)
                     : kind == cdsSLink ? cdsEnumSLink(directory.c_str(), h, nullptr, &name, &flags)
                                        : cdsEnumChild(directory.c_str(), h, nullptr, &name, &flags);
            if (rc == CDS_EMPTY)
                return;
            if (rc != CDS_SUCCESS) {
                // A failure ends this enumeration only. The other kinds are still tried, so a
                // directory whose objects cannot be read may still show its links, and a later
                // failure replaces this status.
                result = flags.fsLocStat;
                return;
            }
            each(std::string(name));
        }
    };
    // Clearinghouses, bindings, groups and profiles are all found among the objects, so any one of
    // these switches calls for the enumeration. The test on each entry's type set then drops the
    // unwanted ones.
    if (showObjects || showClearinghouses || showRPCBindings || showRPCGroups || showRPCProfiles)
        enumerate(cdsObj, [&](const std::string &name) {
            std::string full = directory + "/" + name;
            CDSEntryTypeSet set = 0;
            int32_t st = DetermineCDSEntryTypeSet(full.c_str(), cdsConfidenceLevel, &set);
            if (st != 0) {
                PrintDCEError(1, full.c_str(), "Unable to determine CDS entry type", static_cast<uint32_t>(st));
                return;
            }
            if (!PrintThisEntryAnyKind(set))
                return;
            Extra e = extraOf(directory.c_str(), name.c_str(), cdsObj);
            char letters[8];
            MakeCDSTypePrintString(set, letters);
            entryLine();
            put({letters, e.times, "\t", name, "\n"});
        });
    if (showSoftLinks)
        enumerate(cdsSLink, [&](const std::string &name) {
            Extra e = extraOf(directory.c_str(), name.c_str(), cdsSLink);
            entryLine();
            // The enumeration itself tells that this is a link, so the letter is written out with
            // its padding and no type lookup is made.
            put({"l     ", e.times, "\t", name, e.link, "\n"});
        });
    cdsNestedNames first;
    cdsNestedNames_Init(&first);
    cdsNestedNames *tail = &first;
    // Runs even when directories are not to be shown, because a recursive listing needs the
    // children's names.
    enumerate(cdsDir, [&](const std::string &name) {
        if (showDirectories) {
            Extra e = extraOf(directory.c_str(), name.c_str(), cdsDir);
            entryLine();
            put({"d     ", e.times, "\t", name, "\n"});
        }
        // Once a name cannot be added, tail is null and later names are passed over. Those already
        // collected are still visited below.
        if (recursiveListing && tail) {
            tail = cdsNestedNames_AddName(tail, name.c_str());
            if (!tail)
                result = cdsaux_s_no_memory;
        }
    });
    // Freed before the descent, so that nested calls do not each keep a handle for every level
    // above them.
    cdsFreeHandle(h);
    afterDirectory = true;
    if (recursiveListing) {
        // Depth first: with children b and c, the whole tree under b is written before the heading
        // of c.
        for (cdsNestedNames *b = &first; b; b = b->next) {
            for (int i = 0; i < b->count; ++i) {
                std::string child = directory + "/" + b->names[i];
                line("\n%s:\n", child.c_str());
                int32_t st = ListCdsDir(child, listed);
                if (st != 0) {
                    // Standard output is flushed before a message goes to standard error, so that
                    // the two keep their order when they share a terminal or file.
                    std::fflush(stdout);
                    PrintDCEError(1, child.c_str(), "Unable to fully list sub-directory", static_cast<uint32_t>(st));
                    if (st == CDS_UNKNOWNENTRY)
                        std::fprintf(stderr, "%s: Possible name space permission failure.\n", programName);
                }
            }
        }
        cdsNestedNames_FreeChain(&first);
    }
    std::fflush(stdout);
    return result;
}

void reportListing(const std::string &directory, int32_t st)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: Error listing directory: %s\n", directory.c_str(),
                 cdsaux_StatusText(static_cast<uint32_t>(st)));
    if (st == CDS_UNKNOWNENTRY)
        std::fprintf(stderr, "%s: Possible name space permission failure.\n", programName);
}

} // namespace

// Returns 1 if any name failed, else 0 if something was listed, else 4. A failing name does not
// stop the ones after it.
int32_t nslist_Main(cmd_Syntax *syntax, void *)
{
    // With both flags set -long would win, since -followlink is looked at only in the else branch.
    if (syntax->parms[2].items) {
        longListing = 1;
        thisYear = GetThisYear();
    } else if (syntax->parms[3].items) {
        followLink = 1;
    }
    recursiveListing = syntax->parms[4].items != nullptr;
    if (cmd_Item *type = syntax->parms[1].items)
        ProcessListRestrictions(type->text.c_str());
    if (syntax->parms[5].items)
        cdsConfidenceLevel = cdsConfMed;
    if (syntax->parms[6].items)
        cdsConfidenceLevel = cdsConfHi;

    // Counted beforehand because the first directory already needs to know whether others follow
    // and a heading is due.
    int names = 0;
    for (cmd_Item *i = syntax->parms[0].items; i; i = i->next)
        ++names;
    int errors = 0, listed = 0, index = 0;
    for (cmd_Item *i = syntax->parms[0].items; i; i = i->next, ++index) {
        std::string name = i->text;
        // "/.:/a//" becomes "/.:/a". The size test keeps one character, so "///" ends as "/" and
        // is refused below instead of becoming an empty name.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        CDSEntryTypeSet set = 0;
        // a name of only "/" characters names nothing in the cell
        int32_t st = name == "/" ? CDS_INVALIDNAME : DetermineCDSEntryTypeSet(name.c_str(), cdsConfidenceLevel, &set);
        if (st != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: Error: unable to determine type of %s: %s\n", programName, name.c_str(),
                         cdsaux_StatusText(static_cast<uint32_t>(st)));
            ++errors;
            continue;
        }
        const char *lead = afterDirectory ? "\n" : "";
        if ((set & CDS_TYPE_SOFTLINK) && followLink) {
            char target[CDSAUX_NAME_MAX];
            CDSEntryTypeSet targetSet = 0;
            char letters[8];
            st = cdsaux_RunDownSoftLink(name.c_str(), target, &targetSet, cdsConfidenceLevel);
            if (st != 0) {
                MakeCDSTypePrintString(set, letters);
                line("%s%2s%s ->", lead, letters, name.c_str());
                if (*target)
                    line(" ... -> %s%s", target, (targetSet & CDS_TYPE_SOFTLINK) ? " ->" : "");
                line(" ?\n");
                std::fflush(stdout);
                afterDirectory = false;
                ++errors;
                continue;
            }
            MakeCDSTypePrintString(targetSet, letters);
            bool dir = targetSet & CDS_TYPE_DIRECTORY;
            line("%s%s -> %2s%s%s\n", lead, name.c_str(), letters, target, dir ? ":" : "");
            std::fflush(stdout);
            // The line for the link counts as something listed, so a link to an empty directory
            // still ends with 0.
            listed = 1;
            afterDirectory = false;
            if (dir) {
                st = ListCdsDir(target, &listed);
                if (st != 0) {
                    reportListing(target, st);
                    ++errors;
                }
            }
        } else if (!(set & CDS_TYPE_DIRECTORY)) {
            // The old state is kept for the call and the flag cleared first, as a single name ends
            // the run of directory listings.
            bool afterDir = afterDirectory;
            afterDirectory = false;
            st = ListSingleName(name.c_str(), &listed, afterDir);
            if (st != 0) {
                std::fprintf(stderr, "%s: Error: %s\n", name.c_str(), cdsaux_StatusText(static_cast<uint32_t>(st)));
                ++errors;
            }
        } else {
            // One directory without -recursive is listed with no heading, so its output is just
            // the entries.
            if (names > 1 || recursiveListing) {
                if (anyOutput && index > 0)
                    line("\n");
                line("%s:\n", name.c_str());
            }
            st = ListCdsDir(name, &listed);
            if (st != 0) {
                reportListing(name, st);
                ++errors;
            }
        }
    }
    std::fflush(stdout);
    if (errors)
        return 1;
    return listed ? 0 : 4;
}
