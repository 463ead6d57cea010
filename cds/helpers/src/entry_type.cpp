// What kind of entry a name is: probes through the clerk, and the type letters.
#include <cds/cdsaux.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// class values: type octet 0x08, length, name
constexpr unsigned char chClass[] = "\x08\x11"
                                    "CDS_Clearinghouse";
// The second octet counts the name alone: RPC_Entry has 9 characters, so the whole value is 2 + 9
// = 11 octets. That total is passed to classValue below, which leaves out the NUL that ends the
// literal.
constexpr unsigned char entryClass[] = "\x08\x09"
                                       "RPC_Entry";
constexpr unsigned char groupClass[] = "\x08\x09"
                                       "RPC_Group";
constexpr unsigned char profileClass[] = "\x08\x0b"
                                         "RPC_Profile";

// The result points at v and copies nothing, so v must outlive it, as the constant arrays above
// do. The cast is there because the structure's pointer is not const.
cds_attrvalue_t classValue(const unsigned char *v, unsigned32 n)
{
    return {cds_byte, n, const_cast<unsigned char *>(v)};
}

// Frees the handle on every way out.
struct Handle {
    // Null when no handle could be had, so each user tests h before the first read or enumeration.
    cds_handle_t h = cdsGetHandle();
    ~Handle()
    {
        if (h)
            cdsFreeHandle(h);
    }
};

} // namespace

const cds_attrvalue_t cdsClearinghouseClassVal = classValue(chClass, 19);
const cds_attrvalue_t cdsRPCEntryClassVal = classValue(entryClass, 11);
const cds_attrvalue_t cdsRPCGroupClassVal = classValue(groupClass, 11);
const cds_attrvalue_t cdsRPCProfileClassVal = classValue(profileClass, 13);

// This table and the two after it are indexed by GetFirstBitNumber of a single type bit, so their
// slots must stay in the order of the bits. Slot 0 belongs to a set without bits.
const char *const probeAttributeNames[8] = {nullptr,     "CDS_DirectoryVersion", "CDS_LinkTarget", "CDS_Class",
                                            "CDS_Class", "CDS_Towers",           "RPC_Group",      "RPC_Profile"};
const int probeCDSTypes[8] = {6, cdsDir, cdsSLink, cdsObj, cdsCH, cdsObj, cdsObj, cdsObj};
// CreateRpcProfileEntry takes the class of a new entry from here. The first four slots have no
// class value, so a user of the table must expect null.
const cds_attrvalue_t *const probeCDSClasses[8] = {nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   &cdsClearinghouseClassVal,
                                                   &cdsRPCEntryClassVal,
                                                   &cdsRPCGroupClassVal,
                                                   &cdsRPCProfileClassVal};
// ReadRpcNsiAttributes compares these names with probeAttributeNames, so the spelling must agree
// in both tables. RPC_ObjectUUIDs stands only here and therefore matches no type bit.
const char *const nsiAttributeNames[4] = {"CDS_Towers", "RPC_Group", "RPC_ObjectUUIDs", "RPC_Profile"};

// Counts from 1 at the lowest bit, which keeps 0 free for an empty value: 0x0c is shifted twice
// and gives 3. Higher set bits have no influence.
int GetFirstBitNumber(uint32_t value)
{
    // Without this test the loop below would not end, since shifting zero never brings up a set
    // bit.
    if (value == 0)
        return 0;
    int n = 1;
    while (!(value & 1)) {
        value >>= 1;
        ++n;
    }
    return n;
}

// Reduces a set to one bit, the server bit going before group and group before profile; 0 means
// that the set has none of the three.
CDSEntryTypeSet FirstNsiType(CDSEntryTypeSet typeSet)
{
    for (CDSEntryTypeSet t : {CDS_TYPE_RPC_SERVER, CDS_TYPE_RPC_GROUP, CDS_TYPE_RPC_PROFILE})
        if (typeSet & t)
            return t;
    return 0;
}

// The buffer must hold 7 characters, as the blanks and the closing NUL are copied along. An object
// that is both server and group gives "o bg" and two more blanks.
void MakeCDSTypePrintString(CDSEntryTypeSet typeSet, char *buffer)
{
    char s[7] = "      ";
    s[0] = (typeSet & CDS_TYPE_DIRECTORY) ? 'd' : (typeSet & CDS_TYPE_SOFTLINK) ? 'l' : 'o';
    // Column 1 stays blank. At most four letters follow, in columns 2 to 5, so the NUL in column 6
    // is not overwritten.
    int n = 2;
    if (typeSet & CDS_TYPE_OBJECT) {
        if (typeSet & CDS_TYPE_CLEARINGHOUSE)
            s[n++] = 'c';
        if (typeSet & CDS_TYPE_RPC_SERVER)
            s[n++] = 'b';
        if (typeSet & CDS_TYPE_RPC_GROUP)
            s[n++] = 'g';
        if (typeSet & CDS_TYPE_RPC_PROFILE)
            s[n++] = 'p';
    }
    std::memcpy(buffer, s, sizeof s);
}

int IsRoot(const char *name)
{
    // A name is the cell's root when it is "/.:" or the cell's full name, either with
    // trailing slashes: every other name has a part below the root.
    std::string_view n = name;
    // The size test keeps a lone "/" from shrinking to an empty name.
    while (n.size() > 1 && n.back() == '/')
        n.remove_suffix(1);
    if (n == "/.:")
        return 1;
    // the cell root's full name does not change during a run
    static std::string root;
    // A failed expansion leaves root empty, so the next call tries again; until one succeeds, only
    // the short form is recognized.
    if (root.empty()) {
        char a[CDSAUX_NAME_MAX];
        int na = sizeof a;
        if (cdsExpandStrFull("/.:", a, &na) != CDS_SUCCESS)
            return 0;
        root = a;
    }
    return n == root;
}

// Returns 1 only for an entry whose class version has major number 1. *status is written on
// failure alone, so the caller must set it to 0 first; an entry without the attribute gives 0 and
// leaves *status as it was.
int IsEntryRpcNsiEntry(const char *name, int confidence, int32_t *status)
{
    Handle h;
    if (!h.h) {
        *status = cdsaux_s_no_memory;
        PrintDCEError(1, name, "Unable to allocate memory for CDS inquiry handle", cdsaux_s_no_memory);
        return 0;
    }
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, confidence, nullptr);
    cds_attrvalue_t *value = nullptr;
    if (cdsReadAttrValue(name, h.h, "RPC_ClassVersion", cdsObj, nullptr, &value, nullptr, &flags) == CDS_SUCCESS) {
        // Octet 0 is the major and octet 1 the minor number. A value that is too short counts as 0
        // there, so an empty one is reported as version 0.0.
        int major = value->length > 0 ? value->value[0] : 0;
        int minor = value->length > 1 ? value->value[1] : 0;
        if (major == 1)
            return 1;
        std::fprintf(stderr, "%s: %s: Unable to handle version %d.%d of RPC attributes.\n", programName, name, major,
                     minor);
        *status = cdsaux_s_rpc_class_version;
        return 0;
    }
    // These two statuses mean that the attribute is absent, which is an ordinary answer and not
    // reported.
    if (flags.fsLocStat != CDS_UNKNOWNENTRY && flags.fsLocStat != CDS_EMPTY) {
        *status = flags.fsLocStat;
        PrintDCEError(1, name, "Unable to determine presence of rpc attribute", static_cast<uint32_t>(*status));
    }
    return 0;
}

// Types an entry by looking for its name in the listings of its parent: "/.:/a/b" is sought as "b"
// under "/.:/a". A given leaf replaces the last component as the name sought. When nothing
// matches, *typeSet is left alone and the return may still be 0, so the caller must preset it.
int32_t ParentEnumerationTyping(const char *name, int confidence, CDSEntryTypeSet *typeSet, const char *leaf)
{
    std::string parent = name;
    std::string own = leaf ? leaf : "";
    auto slash = parent.rfind('/');
    if (slash == std::string::npos)
        return CDS_UNKNOWNENTRY;
    if (!leaf)
        own = parent.substr(slash + 1);
    parent.resize(slash);
    Handle h;
    if (!h.h)
        return cdsaux_s_no_memory;
    int32_t result = 0;
    const CDSEntryTypeSet kinds[3] = {CDS_TYPE_OBJECT, CDS_TYPE_SOFTLINK, CDS_TYPE_DIRECTORY};
    for (CDSEntryTypeSet kind : kinds) {
        // The handle carries the position of an enumeration from call to call, so it is cleared
        // before the next kind starts.
        cdsClearHandle(h.h);
        for (;;) {
            cdsFlagStat_t flags;
            cdsaux_InitCDSFlags(&flags, confidence, nullptr);
            char *found = nullptr;
            int rc = kind == CDS_TYPE_OBJECT     ? cdsEnumObj(parent.c_str(), h.h, nullptr, &found, nullptr, &flags)
                     : kind == CDS_TYPE_SOFTLINK ? cdsEnumSLink(parent.c_str(), h.h, nullptr, &found, &flags)
                                                 : cdsEnumChild(parent.c_str(), h.h, nullptr, &found, &flags);
            if (rc == CDS_EMPTY)
                break;
            if (rc != CDS_SUCCESS) {
                // A failure ends this kind only. The remaining kinds are still listed, and a match
                // there returns 0 in spite of it.
                result = flags.fsLocStat;
                break;
            }
            if (own == found) {
                *typeSet = kind;
                return 0;
            }
        }
    }
    return result;
}

// Tries link, then directory, and otherwise takes the name for an object, whose further bits are
// then probed. A nonzero return can come with bits in *typeSet, so test the return first.
int32_t DetermineCDSEntryTypeSet(const char *name, int confidence, CDSEntryTypeSet *typeSet)
{
    *typeSet = 0;
    if (IsRoot(name)) {
        *typeSet = CDS_TYPE_DIRECTORY;
        return 0;
    }
    Handle h;
    if (!h.h)
        return cdsaux_s_no_memory;
    cdsFlagStat_t flags;
    // reads the attribute the probe tables give for one type bit, with fresh flags
    auto probe = [&](CDSEntryTypeSet bit) {
        int n = GetFirstBitNumber(bit);
        cds_attrvalue_t *value;
        cdsaux_InitCDSFlags(&flags, confidence, nullptr);
        return cdsReadAttrValue(name, h.h, probeAttributeNames[n], probeCDSTypes[n], nullptr, &value, nullptr,
                                &flags) == CDS_SUCCESS;
    };

    if (probe(CDS_TYPE_SOFTLINK)) {
        *typeSet = CDS_TYPE_SOFTLINK;
        return 0;
    }
    // The probe shares flags by reference, so the status of its failed read is still here. Only
    // the two statuses that say "not a link" let the search go on.
    if (flags.fsLocStat != CDS_UNKNOWNENTRY && flags.fsLocStat != CDS_NOTLINKED)
        return flags.fsLocStat;

    cdsClearHandle(h.h);
    if (probe(CDS_TYPE_DIRECTORY)) {
        *typeSet = CDS_TYPE_DIRECTORY;
        return 0;
    }
    if (flags.fsLocStat != CDS_UNKNOWNENTRY)
        return flags.fsLocStat;

    *typeSet = CDS_TYPE_OBJECT;
    cdsaux_InitCDSFlags(&flags, confidence, nullptr);
    if (cdsTestAttrValue(name, "CDS_Class", cdsObj, &cdsClearinghouseClassVal, &flags) == CDS_SUCCESS) {
        *typeSet |= CDS_TYPE_CLEARINGHOUSE;
        // A clearinghouse is not probed for RPC attributes.
        return 0;
    }

    int32_t rpcStatus = 0;
    if (IsEntryRpcNsiEntry(name, confidence, &rpcStatus)) {
        for (CDSEntryTypeSet bit : {CDS_TYPE_RPC_SERVER, CDS_TYPE_RPC_GROUP, CDS_TYPE_RPC_PROFILE}) {
            cdsClearHandle(h.h);
            if (probe(bit))
                *typeSet |= bit;
        }
    }
    if (rpcStatus != 0 || FirstNsiType(*typeSet))
        return rpcStatus;
    // flags holds the last read made here: the profile probe, or the class test when the RPC
    // probes were skipped. If that read did not find the name, the parent's listings decide.
    if (flags.fsLocStat == CDS_UNKNOWNENTRY) {
        CDSEntryTypeSet found = 0;
        int32_t st = ParentEnumerationTyping(name, confidence, &found, nullptr);
        if (found) {
            *typeSet = found;
            return 0;
        }
        *typeSet = CDS_TYPE_OBJECT;
        return st ? st : CDS_UNKNOWNENTRY;
    }
    return 0;
}

// All wanted bits must be present. A result of 0 with *status 0 means another type, while a
// nonzero *status means that the type could not be determined.
int TestCDSTypeSet(const char *name, CDSEntryTypeSet wanted, int confidence, int32_t *status)
{
    CDSEntryTypeSet set = 0;
    *status = DetermineCDSEntryTypeSet(name, confidence, &set);
    return *status == 0 && (set & wanted) == wanted;
}
