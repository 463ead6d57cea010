// Making an RPC profile entry: an object of the profile class carrying the name
// service's attributes of version 1.0, ready for elements.
#include <cds/cdsaux.h>

int32_t CreateRpcProfileEntry(const char *profile)
{
    cdsFlagStat_t flags;
    cdsaux_InitCDSFlags(&flags, 3, nullptr);
    const cds_attrvalue_t *profileClass = probeCDSClasses[GetFirstBitNumber(CDS_TYPE_RPC_PROFILE)];
    if (cdsCreateObj(profile, profileClass, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, profile, "Unable to create CDS profile entry", static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    unsigned char version[2] = {1, 0}; // major, minor
    cds_attrvalue_t value = {cds_byte, sizeof version, version};
    cdsaux_InitCDSFlags(&flags, 3, nullptr);
    if (cdsAddAttrValue(profile, "RPC_ClassVersion", cdsSingle, cdsObj, &value, &flags) != CDS_SUCCESS) {
        PrintDCEError(1, profile, "Unable to add RPC class version to CDS profile entry",
                      static_cast<uint32_t>(flags.fsLocStat));
        return flags.fsLocStat;
    }
    return 0;
}
