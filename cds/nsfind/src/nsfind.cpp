// nsfind: prints the full names of the entries below a directory that are of the
// selected kinds and match a pattern.
#include "pattern.h"

#include <cds/cdsaux.h>

#include <string>
#include <vector>

namespace {

// Walks a directory tree and prints the names that pass both the kind selection and the pattern.
// nsfind_Main first sets the restrictions, the confidence level and the pattern, which the walk
// reads as shared state, then tests the start directory itself and lets ListCdsDir recurse below
// it. The found flag records that a name was printed and decides between "no matches" and the
// error count added up through the recursion.
int found = 0;

void printMatch(const std::string &name)
{
    if (MatchThisEntry(name.c_str())) {
        std::printf("%s\n", name.c_str());
        found = 1;
    }
}

int ListCdsDir(const std::string &directory)
{
    cds_handle_t h = cdsGetHandle();
    if (!h)
        return 2;
    int errors = 0;
    // One loop serves the three enumerations. The handle holds the position of the previous one,
    // so it is cleared first; the flags are set up anew for each call.
    auto enumerate = [&](int kind, const char *what, auto &&each) {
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
                PrintDCEError(1, directory.c_str(), what, static_cast<uint32_t>(flags.fsLocStat));
                ++errors;
                return;
            }
            each(directory + "/" + name);
        }
    };
    if (showObjects || showClearinghouses || showRPCBindings || showRPCGroups || showRPCProfiles)
        enumerate(cdsObj, "Object Enumeration", [](const std::string &full) {
            CDSEntryTypeSet set = 0;
            int32_t st = DetermineCDSEntryTypeSet(full.c_str(), cdsConfidenceLevel, &set);
            // An entry whose kind cannot be read is reported and skipped, and the enumeration goes
            // on.
            if (st != 0) {
                PrintDCEError(1, full.c_str(), "Unable to determine type of entry", static_cast<uint32_t>(st));
                return;
            }
            if (PrintThisEntry(set))
                printMatch(full);
        });
    if (showSoftLinks)
        enumerate(cdsSLink, "Soft Link Enumeration", [](const std::string &full) { printMatch(full); });
    std::vector<std::string> children;
    // Children are collected even when directories are not shown, because the descent needs them.
    // Below a directory holding b and c, both names are printed before the contents of b.
    enumerate(cdsDir, "Directory Enumeration", [&](const std::string &full) {
        if (showDirectories)
            printMatch(full);
        children.push_back(full);
    });
    // Freed before the descent, so a deep tree does not hold one handle per level.
    cdsFreeHandle(h);
    for (const auto &child : children)
        errors += ListCdsDir(child);
    return errors;
}

} // namespace

int32_t nsfind_Main(cmd_Syntax *syntax, void *)
{
    if (cmd_Item *type = syntax->parms[1].items)
        ProcessListRestrictions(type->text.c_str());
    if (syntax->parms[3].items)
        cdsConfidenceLevel = cdsConfMed;
    if (syntax->parms[4].items)
        cdsConfidenceLevel = cdsConfHi;
    if (cmd_Item *pattern = syntax->parms[2].items) {
        if (int code = InitMatch(pattern->text.c_str())) {
            char text[64];
            PatternErrorString(code, text, sizeof text);
            std::fprintf(stderr, "%s: Error in regular expression: %s.\n", programName, text);
            return code;
        }
    }
    const char *path = syntax->parms[0].items->text.c_str();
    int32_t st = 0;
    // False with st 0 means that the lookup worked but the entry is of another kind; a non-zero st
    // means that the lookup failed.
    if (!TestCDSTypeSet(path, CDS_TYPE_DIRECTORY, cdsConfidenceLevel, &st)) {
        if (st != 0) {
            PrintDCEError(1, path, "Unable to determine type of entry", static_cast<uint32_t>(st));
            return 1;
        }
        std::fprintf(stderr, "%s: Error: %s is not a CDS directory.\n", programName, path);
        return 2;
    }
    char full[CDSAUX_NAME_MAX];
    int size = sizeof full;
    if (cdsExpandStrFull(path, full, &size) != CDS_SUCCESS) {
        std::fprintf(stderr, "%s: Error: unable to expand name %s to full string\n", programName, path);
        return 3;
    }
    if (showDirectories && MatchThisEntry(full)) {
        std::printf("%s\n", path);
        found = 1;
    }
    int errors = ListCdsDir(full);
    // Flushed so that the names come out ahead of a message on stderr.
    std::fflush(stdout);
    if (!found) {
        std::fprintf(stderr, "%s: No matches found.\n", programName);
        return 4;
    }
    return errors;
}
