// nsshow: the contents of RPC server entries (bindings, pinged with -long), groups,
// profiles and clearinghouses.
#include "profile_value.h"

#include <cds/cdsaux.h>

#include <cstring>
#include <string>

namespace {

int longFlag = 0;

// Reads every value of an attribute with fresh flags; each value goes to the callback.
// Returns CDS_SUCCESS at the end of the values, or the failing call's result with flags set.
template <typename F>
int readValues(const char *entry, cds_handle_t h, const char *attr, int entryType, int confidence, cdsFlagStat_t &flags,
               F &&each)
{
    // Clearing makes the reading start at the first value, which lets nsshow_CatClearinghouse use
    // one handle for several attributes in turn.
    cdsClearHandle(h);
    for (;;) {
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        cds_attrvalue_t *value = nullptr;
        int rc = cdsReadAttrValue(entry, h, attr, entryType, nullptr, &value, nullptr, &flags);
        // The end of the values arrives as CDS_EMPTY and is turned into CDS_SUCCESS, so callers
        // have one good result to test for. The flags belong to the caller because the details of
        // a failure are printed from them afterwards.
        if (rc == CDS_EMPTY)
            return CDS_SUCCESS;
        if (rc != CDS_SUCCESS)
            return rc;
        // A callback that returns false stops the reading, yet the result is still CDS_SUCCESS.
        // One that stops because of an error has to record it itself.
        if (!each(*value))
            return CDS_SUCCESS;
    }
}

// The text is copied before the runtime's string is freed. A failed conversion gives an empty
// string, which nsshow_CatProfile tests for.
std::string uuidText(const uuid_t &u)
{
    unsigned_char_p_t text = nullptr;
    unsigned32 st;
    uuid_to_string(&u, &text, &st);
    if (st != uuid_s_ok)
        return {};
    std::string s = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    return s;
}

} // namespace

void nsshow_PrintCDSNameFromBytes(FILE *stream, const cds_attrvalue_t &value)
{
    char name[CDSAUX_NAME_MAX];
    int size = sizeof name;
    // The name begins after 16 octets, so a value of 40 octets has 24 converted. One of 16 or
    // fewer is refused before the subtraction, which could otherwise not give a usable length.
    int rc = value.length > 16 ? dns_CvtCDSFullToStr(value.value + 16, value.length - 16, name, &size) : CDS_BADVALUE;
    if (rc != CDS_SUCCESS) {
        std::fflush(stream);
        std::fprintf(stderr, "Error converting name: %s\n", cdsaux_StatusText(CDS_BADVALUE));
        return;
    }
    std::fprintf(stream, "%s", name);
}

// Shares its parameters with the group and profile functions so that nsshow_Main can call all
// three through one table.
int nsshow_CatBinding(const char *entry, int isLong, int confidence)
{
    return CatAndPingEntry(entry, 0, isLong, isLong, 1, confidence, nullptr);
}

// Prints the members and then the entry's object UUIDs. The long flag has no name because it
// changes nothing here. A nonzero result is a status, not a count of errors.
int nsshow_CatGroup(const char *entry, int, int confidence)
{
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        PrintDCEError(1, entry, "Unable to allocate memory for CDS inquiry handle", cdsaux_s_no_memory);
        return cdsaux_s_no_memory;
    }
    cdsFlagStat_t flags;
    int rc = readValues(entry, h, "RPC_Group", cdsObj, confidence, flags, [](const cds_attrvalue_t &v) {
        // The value is taken by its length, not up to a null, and cut to CDSAUX_NAME_MAX - 1
        // octets if longer.
        size_t n = v.length < CDSAUX_NAME_MAX - 1 ? v.length : CDSAUX_NAME_MAX - 1;
        std::string member(reinterpret_cast<const char *>(v.value), n);
        std::printf("%s\n", member.c_str());
        return true;
    });
    // Freed before the result is looked at, so both ways out release it. The flags are a local
    // copy and can still be read.
    cdsFreeHandle(h);
    if (rc != CDS_SUCCESS) {
        std::fflush(stdout);
        std::string prefix = std::string("Reading RPC group member from entry ") + entry;
        TellUserError(stderr, prefix.c_str(), &flags);
        return flags.fsLocStat;
    }
    uuid_t *objects = nullptr;
    int count = 0;
    int32_t st = ImportAllRPCObjects(entry, confidence, &objects, &count);
    if (st != 0)
        return st;
    ShowImportedObjects(entry, objects, count);
    std::free(objects);
    return 0;
}

// Problems with single elements are counted and the reading goes on, so one bad element does not
// hide the rest. The count is returned, unless the reading itself fails, when its status is.
int nsshow_CatProfile(const char *entry, int isLong, int confidence)
{
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        PrintDCEError(1, entry, "Unable to allocate memory for CDS inquiry handle", cdsaux_s_no_memory);
        return cdsaux_s_no_memory;
    }
    int errors = 0;
    cdsFlagStat_t flags;
    int rc = readValues(entry, h, "RPC_Profile", cdsObj, confidence, flags, [&](const cds_attrvalue_t &v) {
        ProfileElement e;
        if (!DecodeProfileElement(v.value, v.length, e)) {
            // a value the name service did not write: told, and the next one read
            std::fflush(stdout);
            PrintDCEError(1, entry, "Unable to read CDS profile attribute", CDS_BADVALUE);
            ++errors;
            return true;
        }
        // The line is written in pieces: member and priority, then the interface with -long, then
        // the annotation. A failure over the interface adds no text, but the line still gets its
        // annotation and line end.
        std::printf("%s  (priority %u)", e.member.c_str(), e.priority);
        if (isLong) {
            uuid_t ifUuid;
            unsigned32 st;
            rpc__nsuuid_to_uuid(const_cast<idl_byte *>(e.ifUuid), &ifUuid, &st);
            if (st != rpc_s_ok) {
                PrintDCEError(1, entry, "Unable to interpret interface id bytes from cds", st);
                ++errors;
            } else if (uuid_is_nil(&ifUuid, &st)) {
                // A nil interface id marks the default element, so no id or version is shown for
                // it.
                std::printf(":\n\tDefault Element");
            } else {
                std::string text = uuidText(ifUuid);
                if (text.empty()) {
                    PrintDCEError(1, entry, "Unable to convert uuid to string", uuid_s_internal_error);
                    ++errors;
                } else {
                    std::printf(":\n\t%s  version %u.%u", text.c_str(), e.major, e.minor);
                }
            }
        }
        // With -long the annotation carries on after the interface text, hence the comma. Without
        // it, it follows the priority directly, as in (priority 3): and then the quoted text.
        if (!e.annotation.empty())
            std::printf("%c\t\"%s\"", isLong ? ',' : ':', e.annotation.c_str());
        std::printf("\n");
        return true;
    });
    cdsFreeHandle(h);
    // An unknown entry is not reported here: the function then just returns the errors counted so
    // far.
    if (rc != CDS_SUCCESS && flags.fsLocStat != CDS_UNKNOWNENTRY) {
        std::fflush(stdout);
        PrintDCEError(1, entry, "Unable to read CDS profile attribute", static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    return errors;
}

// Works in three steps on one handle: locations, state, and with -long the directories held. Each
// later step runs only while no error has been counted, and the count is returned.
int nsshow_CatClearinghouse(const char *entry, int isLong, int confidence)
{
    cds_handle_t h = cdsGetHandle();
    if (!h) {
        std::fprintf(stderr, "%s ERROR: unable to allocate CDS handle\n", programName);
        return cdsaux_s_no_memory;
    }
    int errors = 0;
    cdsFlagStat_t flags;
    int rc = readValues(entry, h, "CDS_CHLastAddress", cdsCH, confidence, flags, [&](const cds_attrvalue_t &v) {
        // Starts as a failure, so a tower that does not fit its value goes to the error branch
        // without being handed to the runtime.
        unsigned32 st = ept_s_invalid_entry;
        rpc_binding_handle_t binding = nullptr;
        char text[256 + 2];
        // the runtime reads a tower by what it describes: only one that fits its value
        bool fits = v.length >= 2 && get_cds_binding_string(v.value, v.length, text);
        if (fits)
            rpc_tower_to_binding(v.value, &binding, &st);
        if (st == rpc_s_ok) {
            unsigned_char_p_t sb = nullptr;
            rpc_binding_to_string_binding(binding, &sb, &st);
            if (st != rpc_s_ok) {
                PrintDCEError(1, entry, "Unable to convert binding to string binding", st);
                ++errors;
            } else {
                std::printf("Location: %s\n", reinterpret_cast<char *>(sb));
                rpc_string_free(&sb, &st);
                if (st != rpc_s_ok) {
                    PrintDCEError(1, entry, "Unable to free clearinghouse string binding", st);
                    ++errors;
                }
            }
            rpc_binding_free(&binding, &st);
            if (st != rpc_s_ok) {
                PrintDCEError(1, entry, "Unable to free clearinghouse binding", st);
                ++errors;
            }
        } else if (st == rpc_s_protseq_not_supported) {
            // A protocol this host does not support is no error. The location is shown from the
            // text made out of the tower itself, and the later steps still run.
            std::printf("Location: (unsupported protocol sequence): ");
            if (fits)
                std::printf("%s[]\n", text);
            else
                std::printf("<unable to obtain string representation of protocol tower>\n");
        } else {
            std::fflush(stdout);
            PrintDCEError(1, entry, "Unable to convert tower to binding", st);
            ++errors;
        }
        // Stops at the first address that caused an error. The count, not the result of
        // readValues, carries that on to the steps below.
        return errors == 0;
    });
    if (rc != CDS_SUCCESS) {
        std::fflush(stdout);
        TellUserError(stderr, "Reading clearinghouse location", &flags);
        ++errors;
    }
    bool down = false;
    if (errors == 0) {
        cdsClearHandle(h);
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        cds_attrvalue_t *value = nullptr;
        // Read directly and not through readValues, as one value is enough for the state.
        if (cdsReadAttrValue(entry, h, "CDS_CHState", cdsCH, nullptr, &value, nullptr, &flags) == CDS_SUCCESS) {
            unsigned state = 0;
            // The number is stored with its lowest octet first: 2, 0, 0, 0 gives 2, printed as
            // "active". A shorter value uses the octets it has, and those past the fourth are
            // ignored. Zero and anything above 3 give the "unrecognized" text.
            for (unsigned i = 0; i < value->length && i < 4; ++i)
                state |= static_cast<unsigned>(value->value[i]) << (8 * i);
            const char *names[] = {"unrecognized state\n", "new\n", "active\n", "dying\n"};
            std::printf("Clearinghouse State: %s", names[state <= 3 ? state : 0]);
        } else if (flags.fsLocStat == static_cast<int>(ept_s_not_registered)) {
            // A clearinghouse that is not registered adds no error, so the directories can still
            // be listed. They are then read from its object entry instead of from the
            // clearinghouse.
            std::printf("Clearinghouse State: apparently down\n");
            down = true;
        } else {
            std::fflush(stdout);
            TellUserError(stderr, "Reading state of clearinghouse", &flags);
            ++errors;
        }
    }
    if (isLong && errors == 0) {
        bool first = true;
        rc = readValues(
            entry, h, "CDS_CHDirectories", down ? cdsObj : cdsCH, confidence, flags, [&](const cds_attrvalue_t &v) {
                // The heading comes with the first value, so an empty list prints none.
                if (first)
                    std::printf("Included directories%s:\n", down ? " (data from clearinghouse object)" : "");
                first = false;
                std::printf("\t");
                nsshow_PrintCDSNameFromBytes(stdout, v);
                std::printf("\n");
                return true;
            });
        if (rc != CDS_SUCCESS) {
            std::fflush(stdout);
            TellUserError(stderr, "Reading directory names from clearinghouse", &flags);
            ++errors;
        }
    }
    cdsFreeHandle(h);
    std::fflush(stdout);
    return errors;
}

// Handles each name by itself and returns the sum of what went wrong, with 0 for none. The
// parameters are read by position: names, type restriction, long flag, then medium and high
// confidence.
int32_t nsshow_Main(cmd_Syntax *syntax, void *)
{
    longFlag = syntax->parms[2].items != nullptr;
    if (cmd_Item *type = syntax->parms[1].items)
        ProcessListRestrictions(type->text.c_str());
    if (syntax->parms[3].items)
        cdsConfidenceLevel = cdsConfMed;
    // Looked at last, so the higher confidence wins if both are given.
    if (syntax->parms[4].items)
        cdsConfidenceLevel = cdsConfHi;
    int errors = 0;
    bool firstName = true;
    for (cmd_Item *i = syntax->parms[0].items; i; i = i->next) {
        if (!firstName)
            std::printf("\n");
        firstName = false;
        const char *name = i->text.c_str();
        CDSEntryTypeSet set = 0;
        int32_t st = DetermineCDSEntryTypeSet(name, cdsConfidenceLevel, &set);
        if (st != 0) {
            std::fflush(stdout);
            PrintDCEError(1, name, "Unable to determine CDS entry type", static_cast<uint32_t>(st));
            ++errors;
            continue;
        }
        // A named entry of an unwanted type counts as an error here, while nslist passes over it
        // silently.
        if (!PrintThisEntry(set)) {
            char letters[8];
            MakeCDSTypePrintString(set, letters);
            std::fflush(stdout);
            std::fprintf(stderr, "%s: ERROR: %s (%s) is not of one of the specified types.\n", programName, name,
                         letters);
            ++errors;
            continue;
        }
        // Directories and soft links get a message but add nothing to the errors.
        if (set & CDS_TYPE_DIRECTORY) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: Sorry, don't know how to print CDS directories.\n", programName, name);
            continue;
        }
        if (set & CDS_TYPE_SOFTLINK) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: Sorry, don't know how to print CDS soft links.\n", programName, name);
            continue;
        }
        // An entry can be of several kinds at once and gets a section for each. For a server that
        // is also a group, this flag puts an empty line before the second heading.
        bool printed = false;
        if (set & CDS_TYPE_CLEARINGHOUSE) {
            std::printf("Clearinghouse %s:\n", name);
            errors += nsshow_CatClearinghouse(name, longFlag, cdsConfidenceLevel);
            printed = true;
        }
        const struct {
            CDSEntryTypeSet bit;
            const char *heading;
            int (*cat)(const char *, int, int);
        } kinds[] = {{CDS_TYPE_RPC_SERVER, "Server entry", nsshow_CatBinding},
                     {CDS_TYPE_RPC_GROUP, "Group", nsshow_CatGroup},
                     {CDS_TYPE_RPC_PROFILE, "Profile", nsshow_CatProfile}};
        for (const auto &k : kinds) {
            if (!(set & k.bit))
                continue;
            std::printf("%s%s %s:\n", printed ? "\n" : "", k.heading, name);
            // The heading must be out before the function called next writes any message to
            // standard error.
            std::fflush(stdout);
            errors += k.cat(name, longFlag, cdsConfidenceLevel);
            printed = true;
        }
        // Only an entry of none of the known kinds goes on to the search for object UUIDs.
        if (printed)
            continue;
        // Null from the start, so the free below does nothing if no array was handed over.
        uuid_t *objects = nullptr;
        int count = 0;
        // A failed import and an import without UUIDs end in the same message, and neither is
        // counted as an error.
        if (ImportAllRPCObjects(name, cdsConfidenceLevel, &objects, &count) == 0 && count > 0) {
            std::printf("%s: Unknown Object Type, Contains RPC Object UUIDs:\n", name);
            for (int u = 0; u < count; ++u)
                std::printf("\t%s\n", uuidText(objects[u]).c_str());
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: Don't know how to print %s (unknown object type).\n", programName, name);
        }
        std::free(objects);
    }
    std::fflush(stdout);
    return errors;
}
