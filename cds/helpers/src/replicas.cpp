// Replicas of a directory: the "-replica" names as a list, checked to be clearinghouses,
// added to a directory, and the directory propagated to them.
#include <cds/cdsaux.h>

#include <cstdlib>
#include <cstring>

// Turns the names given to one command parameter into an array of fixed-size name buffers, checks
// them and applies them to a directory. ExtractReplicaList allocates the array, and the caller
// owns it. ExpandAndValidateReplicaList then rewrites the names in place in their full form, and
// MakeCDSDirectoryReplicas uses them as they stand, so expansion has to come first. UpdateCopies
// needs only the directory name. Problems are printed to stderr where they are found, and the
// status goes back to the caller, 0 for success. A name without a leading slash is put under the
// cell root: "srv_ch" becomes "/.:/srv_ch".
int cdsaux_CopyPotentiallyShortCHName(char *out, const char *name)
{
    int n = std::snprintf(out, CDSAUX_NAME_MAX, "%s%s", name[0] == '/' ? "" : "/.:/", name);
    // snprintf returns the length the whole text needs, so a result equal to CDSAUX_NAME_MAX is
    // already too long: the terminator needs the last byte.
    return n < 0 || static_cast<size_t>(n) >= CDSAUX_NAME_MAX;
}

int32_t ExtractReplicaList(cmd_Syntax *syntax, int slot, cdsaux_replica_name_t **listOut, int *countOut)
{
    *listOut = nullptr;
    *countOut = 0;
    int count = 0;
    for (cmd_Item *i = syntax->parms[slot].items; i; i = i->next)
        ++count;
    // An option that was not given is success with a null list and a count of 0.
    if (count == 0)
        return 0;
    auto *list = static_cast<cdsaux_replica_name_t *>(std::calloc(static_cast<size_t>(count), CDSAUX_NAME_MAX));
    if (!list) {
        std::fprintf(stderr, "%s: Error: out of memory; unable to make replica list.\n", programName);
        return cdsaux_s_no_memory;
    }
    int at = 0;
    for (cmd_Item *i = syntax->parms[slot].items; i; i = i->next, ++at) {
        if (cdsaux_CopyPotentiallyShortCHName(list[at], i->text.c_str())) {
            std::fprintf(stderr, "%s: Error: clearinghouse name %s is longer than %zu characters.\n", programName,
                         i->text.c_str(), CDSAUX_NAME_MAX - 1);
            // The outputs are set only after the last name is copied, so the caller still sees
            // null and 0 here and has nothing to free.
            std::free(list);
            return CDS_INVALIDNAME;
        }
    }
    *listOut = list;
    *countOut = count;
    return 0;
}

// Goes through the whole list even after a failure, so one run reports each bad name; the status
// returned is that of the last one that failed. entry only adds to the messages and may be null.
int32_t ExpandAndValidateReplicaList(const char *entry, cdsaux_replica_name_t *list, int count)
{
    const char *on = entry ? " on entry " : "";
    const char *who = entry ? entry : "";
    int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        char full[CDSAUX_NAME_MAX];
        int size = sizeof full;
        if (cdsExpandStrFull(list[i], full, &size) != CDS_SUCCESS) {
            result = CDS_INVALIDNAME;
            std::fprintf(stderr, "%s: Error%s%s: Unable to expand clearinghouse name: %s: %s.\n", programName, on, who,
                         list[i], cdsaux_StatusText(static_cast<uint32_t>(result)));
            continue;
        }
        std::memcpy(list[i], full, static_cast<size_t>(size) + 1);
        int32_t st = 0;
        // A false answer has two meanings, told apart by st: nonzero when the type could not be
        // read, zero when the entry exists as something other than a clearinghouse.
        if (!TestCDSTypeSet(list[i], CDS_TYPE_CLEARINGHOUSE, cdsConfHi, &st)) {
            if (st != 0) {
                std::fprintf(stderr, "%s: Error%s%s: Unable to determine type of CDS entry: %s: %s.\n", programName, on,
                             who, list[i], cdsaux_StatusText(static_cast<uint32_t>(st)));
                result = st;
            } else {
                std::fprintf(stderr, "%s: Error%s%s: %s: is not a CDS clearinghouse.\n", programName, on, who, list[i]);
                result = CDS_NOTACLEARINGHOUSE;
            }
        }
    }
    return result;
}

int32_t MakeCDSDirectoryReplicas(const char *directory, cdsaux_replica_name_t *list, int count)
{
    int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
        if (cdsAddReplica(directory, list[i], cdsReadOnly, &flags) == CDS_SUCCESS)
            continue;
        // A replica that is already there leaves result alone, so adding the same list twice still
        // succeeds.
        if (flags.fsLocStat == CDS_ALREADYREPLICA) {
            std::fprintf(stderr, "%s: Warning: %s already contains a replica of %s\n", programName, list[i], directory);
        } else {
            std::fprintf(stderr, "%s: Error adding %s to replica list for %s: %s.\n", programName, list[i], directory,
                         cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
            result = flags.fsLocStat;
        }
    }
    return result;
}

int32_t UpdateCopies(const char *directory)
{
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
    if (cdsSkulkDir(directory, &flags) == CDS_SUCCESS)
        return 0;
    std::fprintf(stderr, "%s: Error updating copies of %s: %s\n", programName, directory,
                 cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
    return flags.fsLocStat;
}
