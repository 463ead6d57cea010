// Process state of the listing programs: display flags, confidence, login state, the
// clerk's flag record and the "-type" letters.
#include <cds/cdsaux.h>

#include <dce/sec_login.h>

#include <cstring>

// Keeps the settings of the process in plain globals: which kinds of entry to show, the confidence
// level and whether directory calls are authenticated. ProcessListRestrictions narrows the show
// flags, and the two PrintThisEntry functions consult them. InitProc runs the login check, whose
// outcome cdsaux_InitCDSFlags puts into the flag records it fills, so the check has to come before
// the first record.
int showDirectories = 1, showSoftLinks = 1, showObjects = 1, showClearinghouses = 1, showRPCBindings = 1,
    showRPCGroups = 1, showRPCProfiles = 1;
int cdsConfidenceLevel = cdsConfLow;
int cdsaux_use_authn = 1;

void ProcessListRestrictions(const char *letters)
{
    if (!letters || !*letters)
        return;
    // The order must match the letters in kinds, because one index serves both: "g" is at index 5,
    // and so is showRPCGroups.
    int *const flags[] = {&showDirectories, &showSoftLinks, &showObjects,    &showClearinghouses,
                          &showRPCBindings, &showRPCGroups, &showRPCProfiles};
    const char *const kinds = "dlocbgp";
    // The flags are cleared only if at least one known letter is present. "do" clears all seven
    // and then sets directories and objects; "xyz" changes nothing.
    if (std::strpbrk(letters, kinds))
        for (int *f : flags)
            *f = 0;
    for (int i = 0; kinds[i]; ++i)
        if (std::strchr(letters, kinds[i]))
            *flags[i] = 1;
}

// The first kind that matches decides. An entry that is both server and group is judged by the
// binding and object flags, so with only showRPCGroups set it is hidden here, while
// PrintThisEntryAnyKind shows it.
int PrintThisEntry(CDSEntryTypeSet t)
{
    if (t & CDS_TYPE_DIRECTORY)
        return showDirectories;
    if (t & CDS_TYPE_SOFTLINK)
        return showSoftLinks;
    // The addition binds before the comparison, so either flag alone is enough.
    if (t & CDS_TYPE_CLEARINGHOUSE)
        return showClearinghouses + showObjects != 0;
    if (t & CDS_TYPE_RPC_SERVER)
        return showRPCBindings + showObjects != 0;
    if (t & CDS_TYPE_RPC_GROUP)
        return showRPCGroups + showObjects != 0;
    if (t & CDS_TYPE_RPC_PROFILE)
        return showRPCProfiles + showObjects != 0;
    return showObjects;
}

int PrintThisEntryAnyKind(CDSEntryTypeSet t)
{
    if (t & CDS_TYPE_DIRECTORY)
        return showDirectories;
    if (t & CDS_TYPE_SOFTLINK)
        return showSoftLinks;
    int sum = showObjects;
    if (t & CDS_TYPE_CLEARINGHOUSE)
        sum += showClearinghouses;
    if (t & CDS_TYPE_RPC_SERVER)
        sum += showRPCBindings;
    if (t & CDS_TYPE_RPC_GROUP)
        sum += showRPCGroups;
    if (t & CDS_TYPE_RPC_PROFILE)
        sum += showRPCProfiles;
    return sum != 0;
}

int32_t cdsaux_CheckAuthn()
{
    sec_login_handle_t context = nullptr;
    error_status_t st = 0;
    sec_login_get_current_context(&context, &st);
    cdsaux_use_authn = st == 0;
    if (st == 0 && context) {
        error_status_t ignored;
        sec_login_release_context(&context, &ignored);
    }
    return static_cast<int32_t>(st);
}

void cdsaux_InitCDSFlags(cdsFlagStat_t *flags, int confidence, const int *authOverride)
{
    // the fields, and an empty partial name (the rest of its buffer is read only after a
    // call wrote a name there): no need to clear a kilobyte per call
    flags->fsMaskState = 0;
    flags->fsWait = 0;
    flags->fsLocStat = 0;
    flags->fsCDSStat = 0;
    flags->fsPartialRes[0] = '\0';
    flags->fsConf = confidence;
    // A pointer lets the caller override with 0 as well as 1; null means the process setting.
    int authenticated = authOverride ? *authOverride : cdsaux_use_authn;
    flags->fsUnAuth = authenticated ? 0 : 1;
    flags->fsTrustAll = flags->fsUnAuth;
}

int32_t InitProc(cmd_Syntax *syntax, void *)
{
    const std::string &name = syntax->name;
    if (name == "help" || name == "-help" || name == "apropos")
        return 0;
    int32_t st = cdsaux_CheckAuthn();
    if (st == 0)
        return 0;
    // Running without a login is allowed: the check has already set cdsaux_use_authn to 0, so
    // later records ask for unauthenticated calls.
    if (st == sec_login_s_no_current_context) {
        std::fprintf(stderr, "%s: Warning: no current login context; all CDS interactions will be unauthenticated.\n",
                     programName);
        return 0;
    }
    std::fprintf(stderr, "%s: unable to determine authentication state: %s; exiting.\n", programName,
                 cdsaux_StatusText(static_cast<uint32_t>(st)));
    return 1;
}
