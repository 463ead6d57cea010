// Directories and soft links: made, edited and removed.
#include "nsedit.h"

#include <cstring>
#include <memory>

using namespace nsedit;

namespace {

// Makes, edits and removes CDS directories and soft links, with one entry function per command.
// For mkdirectory the options are gathered in a DirSettings and passed to createOne, either
// directly or through createRecursively for each missing level; finishDirectory then applies
// convergence and replicas. Recursive removal goes through removeTree, which calls itself for
// child directories. After a directory is made or deleted, or a link by its own command,
// SkulkParent is called for it; attribute edits do without. Functions return 0 for success and
// otherwise a CDS status, a small error number or, for removeTree, a count of failures.
struct DirSettings {
    const char *master = nullptr; // full name of the master clearinghouse
    // Allocated by ExtractReplicaList and released by nsedit_DoMkDirectory; the helpers in between
    // only borrow it.
    cdsaux_replica_name_t *replicas = nullptr;
    int replicaCount = 0;
    int convergence = 0; // 0: not given
};

// Anything but "low" and "medium" counts as high. The text must not be null, so an optional
// parameter is tested before the call.
int convergenceOf(const char *text) { return !std::strcmp(text, "low") ? 1 : !std::strcmp(text, "medium") ? 2 : 3; }

int32_t setConvergence(const char *directory, int convergence)
{
    // The attribute value holds only a pointer to this byte, so v has to live until the call below
    // returns.
    unsigned char v = static_cast<unsigned char>(convergence);
    cds_attrvalue_t value{cds_small, 1, &v};
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsAddAttrValue(directory, "CDS_Convergence", cdsSingle, cdsDir, &value, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, directory, "Unable to change convergence attribute of CDS directory",
                      static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    return 0;
}

// Reads how far the name resolves: 2 when all of it exists, 0 with the length of the
// existing part, else a status.
int32_t FindResolvableCDSName(const char *full, size_t &resolvedLength)
{
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        std::fprintf(stderr, "%s: Error: unable to allocate memory for CDS handle.\n", programName);
        return 1;
    }
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfMed, nullptr);
    cds_attrvalue_t *value = nullptr;
    // The read is only a probe: success proves that the directory is there, and the value itself
    // is not used. The handle can be freed at once because the outcome is in rc and flags.
    int rc = cdsReadAttrValue(full, h, "CDS_DirectoryVersion", cdsDir, nullptr, &value, nullptr, &flags);
    cdsFreeHandle(h);
    if (rc == CDS_SUCCESS) {
        std::fprintf(stderr, "%s: Error: directory %s already exists.\n", programName, full);
        return 2;
    }
    if (rc == CDS_ERROR && flags.fsLocStat == CDS_UNKNOWNENTRY) {
        // For "/.../cell/a/b" where only "/.../cell/a" exists, the partial result is "/.../cell/a"
        // and the length 11.
        resolvedLength = std::strlen(flags.fsPartialRes);
        return 0;
    }
    PrintDCEError(1, full, "Unable to break CDS name into resolvable and unresolvable pieces",
                  static_cast<uint32_t>(flags.fsLocStat));
    return flags.fsLocStat;
}

// Convergence, replicas and their propagation for a directory just made.
int32_t finishDirectory(const char *directory, const DirSettings &d)
{
    if (d.convergence)
        if (int32_t st = setConvergence(directory, d.convergence))
            return st;
    int32_t result = 0;
    if (d.replicaCount) {
        result = MakeCDSDirectoryReplicas(directory, d.replicas, d.replicaCount);
        // Runs even if making the replicas failed, and its own failure replaces the earlier
        // result.
        if (int32_t st = UpdateCopies(directory))
            result = st;
    }
    return result;
}

// cdsCreateDir of one directory; an existing one is accepted only when replicas were given.
int32_t createOne(const char *full, const DirSettings &d, bool reportLevels)
{
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsCreateDir(full, d.master, &flags) == CDS_SUCCESS) {
        SkulkParent(full, programName);
        return finishDirectory(full, d);
    }
    // With replicas to add, an existing directory is no obstacle: convergence and replicas are
    // applied to it, so the command can also extend a directory made earlier.
    if (flags.fsLocStat == CDS_ENTRYEXISTS && d.replicaCount) {
        std::fprintf(stderr, "%s: Warning: CDS directory %s already exists; continuing replica processing\n",
                     programName, full);
        return finishDirectory(full, d);
    }
    if (!reportLevels) {
        PrintDCEError(1, full, "Unable to create directory", static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    char prefix[2 * CDSAUX_NAME_MAX + 64];
    std::snprintf(prefix, sizeof prefix, "%s: Error on creation of directory %s", programName, full);
    // The name broke off at a known level, whose type decides the wording: a directory there means
    // the levels below are missing, another kind of entry is itself the obstacle. The line is put
    // together from several prints and ended once below, so the parts carry no newline.
    if (flags.fsLocStat == CDS_UNKNOWNENTRY && flags.fsPartialRes[0]) {
        std::string deepest = flags.fsPartialRes;
        CDSEntryTypeSet set = 0;
        int32_t st = DetermineCDSEntryTypeSet(deepest.c_str(), cdsConfHi, &set);
        std::fprintf(stderr, "%s: CDS %s only exist to level of %s", prefix,
                     st == 0 && (set & CDS_TYPE_DIRECTORY) ? "directories" : "entries", deepest.c_str());
        if (st != 0)
            std::fprintf(stderr, ", which is of a CDS type that cannot be determined: %s",
                         cdsaux_StatusText(static_cast<uint32_t>(st)));
        else if (!(set & CDS_TYPE_DIRECTORY))
            std::fprintf(stderr, ", which is not a CDS directory");
        std::fprintf(stderr, ".\n");
    } else {
        TellUserError(stderr, prefix, &flags);
    }
    return flags.fsLocStat;
}

// Makes the missing levels from the top down, with the same settings for each. A directory that
// already exists in full is refused with 2. Levels made before a failure stay in place.
int32_t createRecursively(const char *name, const DirSettings &d)
{
    char full[CDSAUX_NAME_MAX];
    int size = sizeof full;
    if (cdsExpandStrFull(name, full, &size) != CDS_SUCCESS) {
        PrintDCEError(1, name, "Unable to expand CDS name", CDS_INVALIDNAME);
        return 4;
    }
    size_t resolved = 0;
    if (int32_t st = FindResolvableCDSName(full, resolved))
        return st;
    // The length is capped at that of full so that full + existing.size() below stays inside the
    // string.
    std::string existing(full, resolved < std::strlen(full) ? resolved : std::strlen(full));
    CDSEntryTypeSet set = 0;
    int32_t st = DetermineCDSEntryTypeSet(existing.c_str(), cdsConfHi, &set);
    if (st != 0) {
        PrintDCEError(1, existing.c_str(), "Unable to determine type of entry", static_cast<uint32_t>(st));
        return 5;
    }
    if (!(set & CDS_TYPE_DIRECTORY)) {
        std::fprintf(stderr, "%s: Error: %s exists and is not a directory.\n", programName, existing.c_str());
        return 5;
    }
    std::string rest = full + existing.size();
    std::string path = existing;
    while (!rest.empty()) {
        // The remainder has to begin at a component boundary; without the slash the next name
        // would run into the last existing one.
        if (rest[0] != '/') {
            std::fprintf(stderr, "%s: Error: invalid remainder string after partial resolution of %s: %s\n",
                         programName, full, rest.c_str());
            return 2;
        }
        // The search starts at 1 to skip the leading slash. With "/.../cell/a" existing and rest
        // "/b/c", next is 2: path gains "/b" and rest becomes "/c". Then no slash is found, all of
        // "/c" is taken and rest is empty.
        auto next = rest.find('/', 1);
        path += rest.substr(0, next);
        rest = next == std::string::npos ? "" : rest.substr(next);
        if (int32_t r = createOne(path.c_str(), d, false))
            return r;
    }
    return 0;
}

// rmdirectory -recursive: objects, links and child directories first, then the directory.
int removeTree(const std::string &directory)
{
    // The result is the number of failures, or 2 when there is no handle. Each level of the
    // recursion has a handle of its own, apart from its parent's.
    cds_handle_t h = cdsGetHandle();
    if (!h)
        return 2;
    int count = 0;
    // Runs one enumeration to its end and only then acts on the names, so that deleting entries
    // cannot disturb the walk. A failed enumeration counts as one failure, and the names read
    // before it are still handled.
    auto each = [&](int kind, const char *what, auto &&act) {
        // The three passes share h, so the position left by the previous pass has to be cleared.
        cdsClearHandle(h);
        std::vector<std::string> names;
        for (;;) {
            cdsFlagStat_t flags;
            cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
            char *name = nullptr;
            int rc = kind == cdsObj     ? cdsEnumObj(directory.c_str(), h, nullptr, &name, nullptr, &flags)
                     : kind == cdsSLink ? cdsEnumSLink(directory.c_str(), h, nullptr, &name, &flags)
                                        : cdsEnumChild(directory.c_str(), h, nullptr, &name, &flags);
            if (rc == CDS_EMPTY)
                break;
            if (rc != CDS_SUCCESS) {
                PrintDCEError(1, directory.c_str(), what, static_cast<uint32_t>(flags.fsLocStat));
                ++count;
                break;
            }
            names.push_back(directory + "/" + name);
        }
        for (const auto &n : names)
            act(n);
    };
    each(cdsObj, "Object Enumeration", [&](const std::string &n) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
        if (cdsDelObj(n.c_str(), &flags) != CDS_SUCCESS) {
            PrintDCEError(1, n.c_str(), "Unable to remove CDS object", static_cast<uint32_t>(flags.fsLocStat));
            ++count;
        }
    });
    each(cdsSLink, "Soft Link Enumeration", [&](const std::string &n) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
        if (cdsDelSLink(n.c_str(), &flags) != CDS_SUCCESS) {
            PrintDCEError(1, n.c_str(), "Unable to remove CDS soft link", static_cast<uint32_t>(flags.fsLocStat));
            ++count;
        }
    });
    // Failures in children add to this count. If one object in a child directory cannot be
    // deleted, the child returns 1 and stays, the parent's count becomes at least 1 and it stays
    // too, while their other entries are still removed.
    each(cdsDir, "Directory Enumeration", [&](const std::string &n) { count += removeTree(n); });
    cdsFreeHandle(h);
    if (count == 0) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
        if (cdsDelDir(directory.c_str(), &flags) != CDS_SUCCESS) {
            PrintDCEError(1, directory.c_str(), "Unable to remove directory", static_cast<uint32_t>(flags.fsLocStat));
            ++count;
        } else {
            SkulkParent(directory.c_str(), programName);
        }
    }
    return count;
}

// Callback for cdsaux_DoDirectoryOperation; argument must point to an int with the convergence
// value. Any failure is folded into 2, since setConvergence has already printed the status.
int convergenceOperation(const char *directory, void *argument)
{
    return setConvergence(directory, *static_cast<int *>(argument)) ? 2 : 0;
}

// "-extension" needs "-timeout"; the time-out built when given. 0 or the command's result.
int32_t timeoutOf(const char *timeout, const char *extension, cds_timeout_t &out, bool &has)
{
    has = false;
    if (extension && !timeout) {
        std::fprintf(stderr, "%s: Error: extension specification requires timeout specification\n", programName);
        return 2;
    }
    if (!timeout)
        return 0;
    has = true;
    return InitTimeout(timeout, extension, &out);
}

// expands the name and checks its kind for eddirectory and edlink
int32_t expandAndCheck(const char *name, CDSEntryTypeSet kind, const char *what, char *full)
{
    // full must have room for CDSAUX_NAME_MAX bytes; it is a pointer here, so sizeof could not
    // give the size.
    int size = CDSAUX_NAME_MAX;
    if (cdsExpandStrFull(name, full, &size) != CDS_SUCCESS) {
        PrintDCEError(1, name, what, CDS_INVALIDNAME);
        return 1;
    }
    int32_t st = 0;
    if (TestCDSTypeSet(full, kind, cdsConfHi, &st))
        return 0;
    if (st != 0)
        std::fprintf(stderr, "%s: Error: unable to determine the type of %s: %s\n", programName, full,
                     cdsaux_StatusText(static_cast<uint32_t>(st)));
    else
        std::fprintf(stderr,
                     kind == CDS_TYPE_DIRECTORY ? "%s: Error: %s is not a CDS directory.\n"
                                                : "%s: Error: %s is not a CDS soft link.\n",
                     programName, full);
    return 1;
}

} // namespace

// Slots are 0 path, 1 master, 2 replicas, 3 convergence and 4 recursive. Names and replicas are
// expanded and checked before the first directory is made.
int32_t nsedit_DoMkDirectory(cmd_Syntax *s, void *)
{
    char full[CDSAUX_NAME_MAX];
    int size = sizeof full;
    if (cdsExpandStrFull(value(s, 0), full, &size) != CDS_SUCCESS) {
        PrintDCEError(1, value(s, 0), "Unable to expand CDS directory name", CDS_INVALIDNAME);
        return CDS_INVALIDNAME;
    }
    DirSettings d;
    if (const char *c = value(s, 3))
        d.convergence = convergenceOf(c);
    // Declared at function level because d.master points into it until the directories are made.
    char master[CDSAUX_NAME_MAX];
    if (const char *m = value(s, 1)) {
        char shortName[CDSAUX_NAME_MAX];
        int msize = sizeof master;
        if (cdsaux_CopyPotentiallyShortCHName(shortName, m) ||
            cdsExpandStrFull(shortName, master, &msize) != CDS_SUCCESS) {
            std::fprintf(stderr, "%s: Error on entry %s: Unable to expand master clearinghouse name: %s: %s.\n",
                         programName, full, m, cdsaux_StatusText(CDS_INVALIDNAME));
            return CDS_INVALIDNAME;
        }
        d.master = master;
    }
    if (int32_t st = ExtractReplicaList(s, 2, &d.replicas, &d.replicaCount))
        return st;
    // Takes over the array before the validation, which can fail, so that the returns from here on
    // free it.
    std::unique_ptr<cdsaux_replica_name_t, void (*)(void *)> keep(d.replicas, std::free);
    if (int32_t st = ExpandAndValidateReplicaList(full, d.replicas, d.replicaCount))
        return st;
    if (given(s, 4))
        return createRecursively(full, d);
    return createOne(full, d, true);
}

int32_t nsedit_DoEdDirectory(cmd_Syntax *s, void *)
{
    char full[CDSAUX_NAME_MAX];
    if (int32_t r = expandAndCheck(value(s, 0), CDS_TYPE_DIRECTORY, "Unable to expand CDS directory name", full))
        return r;
    // The command table makes this a required parameter, which convergenceOf relies on. The
    // variable stays alive while the callback reads it through its address.
    int convergence = convergenceOf(value(s, 1));
    return cdsaux_DoDirectoryOperation(full, given(s, 2), convergenceOperation, &convergence);
}

// With -recursive the result is removeTree's failure count; without it only the directory itself
// is tried, and a failure gives 1.
int32_t nsedit_DoRmDirectory(cmd_Syntax *s, void *)
{
    const char *name = value(s, 0);
    if (int32_t r =
            checkType(name, CDS_TYPE_DIRECTORY, LookupReport::DceError, "%s: Error: %s is not a CDS directory.\n", 2))
        return r;
    if (given(s, 1))
        return removeTree(name);
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsDelDir(name, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, name, "Unable to remove directory", static_cast<uint32_t>(flags.fsLocStat));
        return 1;
    }
    SkulkParent(name, programName);
    return 0;
}

int32_t nsedit_DoMkLink(cmd_Syntax *s, void *)
{
    // Stays unset when no -timeout is given, hence the null pointer passed to the create call in
    // that case. A bad date ends the command before a link is made.
    cds_timeout_t timeout;
    bool has = false;
    if (int32_t r = timeoutOf(value(s, 2), value(s, 3), timeout, has))
        return r;
    const char *link = value(s, 1);
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsCreateSLink(link, value(s, 0), has ? &timeout : nullptr, &flags) != CDS_SUCCESS) {
        std::fprintf(stderr, "%s: Error creating soft link %s: %s\n", programName, link,
                     cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
        return 1;
    }
    SkulkParent(link, programName);
    return 0;
}

int32_t nsedit_DoEdLink(cmd_Syntax *s, void *)
{
    const char *timeoutText = value(s, 1), *extension = value(s, 2);
    // timeoutOf makes the same check but is reached only with a time-out. Without this one,
    // -extension on its own would fall through to the removal of the attribute below.
    if (extension && !timeoutText) {
        std::fprintf(stderr, "%s: Error: extension specification requires timeout specification\n", programName);
        return 2;
    }
    char full[CDSAUX_NAME_MAX];
    if (int32_t r = expandAndCheck(value(s, 0), CDS_TYPE_SOFTLINK, "Unable to expand CDS soft link name", full))
        return r;
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (timeoutText) {
        cds_timeout_t timeout;
        bool has = false;
        if (int32_t r = timeoutOf(timeoutText, extension, timeout, has))
            return r;
        // The attribute value is the raw structure, passed by address with its size as the length.
        cds_attrvalue_t v{cds_Timeout, sizeof timeout, reinterpret_cast<unsigned char *>(&timeout)};
        if (cdsAddAttrValue(full, "CDS_LinkTimeout", cdsSingle, cdsSLink, &v, &flags) != CDS_SUCCESS) {
            PrintDCEError(1, full, "Unable to change or add timeout attribute to CDS soft link",
                          static_cast<uint32_t>(flags.fsLocStat));
            return 2;
        }
        return 0;
    }
    // Leaving out -timeout means that the link's present time-out is removed.
    if (cdsRmAttr(full, "CDS_LinkTimeout", cdsSLink, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, full, "Unable to remove timeout attribute to CDS soft link",
                      static_cast<uint32_t>(flags.fsLocStat));
        return 2;
    }
    return 0;
}

int32_t nsedit_DoRmLink(cmd_Syntax *s, void *)
{
    const char *name = value(s, 0);
    if (int32_t r =
            checkType(name, CDS_TYPE_SOFTLINK, LookupReport::DceError, "%s: Error: %s is not a CDS soft link.\n", 2))
        return r;
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsDelSLink(name, &flags) != CDS_SUCCESS) {
        std::fprintf(stderr, "%s: Error removing soft link %s: %s\n", programName, name,
                     cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
        return 1;
    }
    SkulkParent(name, programName);
    return 0;
}
