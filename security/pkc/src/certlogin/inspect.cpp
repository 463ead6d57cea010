// Inspection of certificates and names: every field is read, so a fault in one shows
// as a status; nothing is printed.
#include "certlogin.h"

#include <cstring>
#include <ctime>

extern "C" {

// A name entry is checked from the outside in: PrintEntrustNameInformation reads its attributes
// and their values, then passes its encryption certificate to PrintCertificate, which reads the
// certificate's own fields. Each function reuses one local 1024-byte buffer, so a text lasts only
// until the next read. Apart from two results treated as ordinary cases, the first failing toolkit
// call ends the walk and its translated status goes to the caller.
error_status_t PrintCertificate(ETCertificate cert)
{
    char text[1024];
    ETResult r;
    if ((r = ETGetCertSubject(cert, text, sizeof text)) != ET_OK ||
        (r = ETGetCertSubjectCommonName(cert, text, sizeof text)) != ET_OK ||
        (r = ETGetCertIssuer(cert, text, sizeof text)) != ET_OK)
        return PKC_ET(r);
    time_t from = 0, to = 0;
    int count = 0, version = 0;
    long serial = 0;
    if ((r = ETGetCertValidity(cert, &from, &to)) != ET_OK ||
        (r = ETGetCertFingerprint(cert, text, sizeof text)) != ET_OK ||
        (r = ETGetCertNumberOfPolicyOIDs(cert, &count)) != ET_OK || (r = ETGetCertVersion(cert, &version)) != ET_OK)
        return PKC_ET(r);
    r = ETGetCertSerialNumber(cert, &serial);
    // A serial number that does not fit a long is no fault: it is read again as text, and that
    // second result decides the status.
    if (r == ET_E_SERIAL_TOO_LONG)
        r = ETGetCertLongSerialNumber(cert, text, sizeof text);
    return r != ET_OK ? PKC_ET(r) : 0;
}

error_status_t PrintEntrustNameInformation(ETLoginContext login, int list, int index)
{
    char text[1024];
    ETResult r = ETGetUniqueName(login, list, index, text, sizeof text);
    int attributes = 0;
    if (r == ET_OK)
        r = ETGetNumberOfAttributes(login, list, index, &attributes);
    for (int a = 0; r == ET_OK && a < attributes; ++a) {
        if ((r = ETGetAttribute(login, list, index, a, text, sizeof text)) != ET_OK)
            break;
        // r is still ET_OK here, so the loop moves on without reading this attribute's values as
        // text.
        if (std::strcmp(text, "userCertificate") == 0)
            continue;
        int values = 0;
        r = ETGetNumberOfAttributeValues(login, list, index, a, &values);
        for (int v = 0; r == ET_OK && v < values; ++v)
            r = ETGetAttributeValue(login, list, index, a, v, text, sizeof text);
    }
    if (r != ET_OK)
        return PKC_ET(r);
    ETCertificate cert = nullptr;
    r = ETGetEncryptionCertificate(login, list, index, &cert);
    // An entry without an encryption certificate passes; every other failure to get one is
    // returned.
    if (r == ET_OK) {
        error_status_t st = PrintCertificate(cert);
        ETFreeCertificate(cert);
        if (st != 0)
            return st;
    } else if (r != ET_E_NO_ENCRYPTION_CERT)
        return PKC_ET(r);
    if (list == 2) {
        int reason = 0;
        if ((r = ETGetValidateFailReason(login, list, index, &reason)) != ET_OK)
            return PKC_ET(r);
    }
    return 0;
}

} // extern "C"
