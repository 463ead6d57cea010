// Reading an entry's name-service attributes ahead of use, kind by kind.
#include <cds/cdsaux.h>

#include <cstring>

// Reads through all values of the listed attributes on one handle, setting a kind's bit once its
// attribute yields a value and counting the object UUIDs. The values themselves are not kept. An
// absent attribute or entry adds nothing and is no failure.
int32_t ReadRpcNsiAttributes(const char *name, int confidence, CDSEntryTypeSet *kinds, int *objects)
{
    *kinds = 0;
    *objects = 0;
    cds_handle_t h = cdsGetHandle();
    if (!h)
        return cdsaux_s_no_memory;
    int32_t result = 0;
    for (const char *attr : nsiAttributeNames) {
        cdsClearHandle(h);
        // the type bit whose probe reads this attribute; none for the object UUIDs
        CDSEntryTypeSet bit = 0;
        for (CDSEntryTypeSet kind : {CDS_TYPE_RPC_SERVER, CDS_TYPE_RPC_GROUP, CDS_TYPE_RPC_PROFILE})
            if (std::strcmp(probeAttributeNames[GetFirstBitNumber(kind)], attr) == 0)
                bit = kind;
        // Each successful read moves the handle on to the next value, so the loop runs until a
        // read fails.
        for (;;) {
            cdsFlagStat_t flags;
            cdsaux_InitCDSFlags(&flags, confidence, nullptr);
            cds_attrvalue_t *value = nullptr;
            if (cdsReadAttrValue(name, h, attr, cdsObj, nullptr, &value, nullptr, &flags) == CDS_SUCCESS) {
                *kinds |= bit;
                if (!bit)
                    ++*objects;
                continue;
            }
            if (flags.fsLocStat != CDS_EMPTY && flags.fsLocStat != CDS_UNKNOWNENTRY)
                result = flags.fsLocStat;
            break;
        }
        // A real failure also gives up the attributes that remain.
        if (result)
            break;
    }
    cdsFreeHandle(h);
    return result;
}
