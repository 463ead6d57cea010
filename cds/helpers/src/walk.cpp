// Following a chain of soft links to its end, and an operation applied to a directory
// and every directory below it.
#include <cds/cdsaux.h>

#include <cstring>
#include <string>

// Reads the target of a soft link and, while that target is a link too, reads on, leaving the last
// name in target and its kinds in typeSet: for a link to a link to an object, two reads end at the
// object. The second function applies a callback to a directory and then, if asked, to each
// directory below it, adding up what the callback returns. Both keep a clerk handle open for their
// loop and free it after leaving the loop. target must have room for CDSAUX_NAME_MAX bytes.
int32_t cdsaux_RunDownSoftLink(const char *link, char *target, CDSEntryTypeSet *typeSet, int confidence)
{
    target[0] = '\0';
    *typeSet = 0;
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        std::fprintf(stderr, "%s: Error: unable to allocate required memory to read target of link %s.\n", programName,
                     link);
        return cdsaux_s_no_memory;
    }
    std::string current = link;
    int32_t result = 0;
    // the clerk follows at most 16 links in a name; a longer chain is taken as a loop
    for (int hop = 0;; ++hop) {
        // Tested before the read, so exactly CDSAUX_LINK_HOPS_MAX targets are read; the error
        // comes only if the last of them is a link again.
        if (hop == CDSAUX_LINK_HOPS_MAX) {
            std::fprintf(stderr, "%s: Error: soft link %s leads through more than %d links; it may loop.\n",
                         programName, link, CDSAUX_LINK_HOPS_MAX);
            result = cdsaux_s_link_loop;
            break;
        }
        // Each pass reads a different entry with the same handle, so what the previous read left
        // in it has to go.
        cdsClearHandle(h);
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        cds_attrvalue_t *value = nullptr;
        if (cdsReadAttrValue(current.c_str(), h, "CDS_LinkTarget", cdsSLink, nullptr, &value, nullptr, &flags) !=
            CDS_SUCCESS) {
            std::fprintf(stderr, "%s: Error: unable to read target of link %s: %s.\n", programName, current.c_str(),
                         cdsaux_StatusText(static_cast<uint32_t>(flags.fsLocStat)));
            result = flags.fsLocStat;
            break;
        }
        // The conversion receives the size by pointer, so it is set afresh for each hop.
        int size = CDSAUX_NAME_MAX;
        target[0] = '\0';
        if (dns_CvtCDSFullToStr(value->value, value->length, target, &size) != CDS_SUCCESS) {
            target[0] = '\0';
            std::fprintf(stderr, "%s: Error: unable to convert target of link %s to CDS full name format: %s.\n",
                         programName, current.c_str(), cdsaux_StatusText(CDS_BADVALUE));
        }
        result = DetermineCDSEntryTypeSet(target, confidence, typeSet);
        if (result != 0 || !(*typeSet & CDS_TYPE_SOFTLINK))
            break;
        current = target;
    }
    cdsFreeHandle(h);
    return result;
}

// The parent is handled before its children. Errors reported by the callback are only added up and
// do not stop the descent; a listing that fails counts as one more error and ends that level.
int cdsaux_DoDirectoryOperation(const char *directory, int recursive, cdsaux_dir_operation operation, void *argument)
{
    int errors = operation(directory, argument);
    if (!recursive)
        return errors;
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        PrintDCEError(1, directory, "Unable to list sub-directories", cdsaux_s_no_memory);
        return errors + 1;
    }
    for (;;) {
        cdsFlagStat_t flags;
        cdsaux_InitCDSFlags(&flags, cdsConfHi, nullptr);
        char *child = nullptr;
        int rc = cdsEnumChild(directory, h, nullptr, &child, &flags);
        if (rc == CDS_EMPTY)
            break;
        if (rc != CDS_SUCCESS) {
            PrintDCEError(1, directory, "Unable to list sub-directories", static_cast<uint32_t>(flags.fsLocStat));
            ++errors;
            break;
        }
        std::string path = std::string(directory) + '/' + child;
        // The child's path is already a string of its own, and the nested call takes its own
        // handle, so the enumeration here keeps its place. One handle stays open for each level of
        // depth.
        errors += cdsaux_DoDirectoryOperation(path.c_str(), recursive, operation, argument);
    }
    cdsFreeHandle(h);
    return errors;
}
