// The attributes a long listing shows: creation and update time stamps, and of a soft
// link its target and time-out.
#include <cds/cdsaux.h>

#include <cstring>
#include <string>

namespace {

// One value of the attribute, read with fresh flags on a cleared handle; copies at most
// size octets. Returns the flags' status (0 for a value).
int32_t readOne(cds_handle_t h, const std::string &entry, const char *attr, int entryType, int confidence, void *out,
                size_t size, size_t *length = nullptr)
{
    cdsClearHandle(h);
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, confidence, nullptr);
    cds_attrvalue_t *value = nullptr;
    if (cdsReadAttrValue(entry.c_str(), h, attr, entryType, nullptr, &value, nullptr, &flags) != CDS_SUCCESS)
        return flags.fsLocStat;
    size_t n = value->length < size ? value->length : size;
    std::memcpy(out, value->value, n);
    if (length)
        *length = value->length;
    return 0;
}

} // namespace

int32_t GetExtraAttributes(const char *directory, const char *name, int entryType, cds_cts_t *created,
                           cds_cts_t *updated, char *linkTarget, cds_timeout_t *linkTimeout, int *hasTimeout,
                           int confidence)
{
    std::string entry = directory ? std::string(directory) + "/" + name : std::string(name);
    cds_handle_t h = cdsGetHandle();
    if (!h)
        return cdsaux_s_no_memory;
    int32_t st = readOne(h, entry, "CDS_CTS", entryType, confidence, created->ts, sizeof created->ts);
    if (st == 0)
        st = readOne(h, entry, "CDS_UTS", entryType, confidence, updated->ts, sizeof updated->ts);
    if (st == 0 && entryType == cdsSLink && linkTarget && linkTimeout && hasTimeout) {
        unsigned char full[CDSAUX_NAME_MAX + 2];
        size_t length = 0;
        st = readOne(h, entry, "CDS_LinkTarget", entryType, confidence, full, sizeof full, &length);
        if (st == 0) {
            int size = CDSAUX_NAME_MAX;
            unsigned32 avail = static_cast<unsigned32>(length < sizeof full ? length : sizeof full);
            if (dns_CvtCDSFullToStr(full, avail, linkTarget, &size) != CDS_SUCCESS)
                linkTarget[0] = '\0';
            std::memset(linkTimeout, 0, sizeof *linkTimeout);
            int32_t t = readOne(h, entry, "CDS_LinkTimeout", entryType, confidence, linkTimeout, sizeof *linkTimeout);
            *hasTimeout = t == 0;
            if (t != 0 && t != CDS_EMPTY)
                st = t;
        }
    }
    cdsFreeHandle(h);
    return st;
}
