// Names and time stamps of the directory clerk as texts.
#include "clerk_cache.h"
#include "clerk_internal.h"

#include <cell/namespace.h>
#include <cell/namespace_values.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace dce::ns;
using namespace dce::cds;

static_assert(sizeof(cds_cts_t) == 14, "a time stamp is 14 octets");
static_assert(sizeof(cds_timeout_t) == 32, "a link time-out is two DCE times");

namespace {

int to_text(const unsigned char *full, unsigned32 avail, char *out, int *size)
{
    std::string text;
    if (!full || !out || !size || *size < 1 ||
        !cell::ns_full_text(std::string(reinterpret_cast<const char *>(full), avail), text) ||
        text.size() + 1 > static_cast<std::size_t>(*size))
        return CDS_BADVALUE;
    std::memcpy(out, text.c_str(), text.size() + 1);
    *size = static_cast<int>(text.size());
    return CDS_SUCCESS;
}

} // namespace

extern "C" {

int cdsCreateCTS(cds_cts_t *cts)
{
    if (!cts)
        return CDS_ERROR;
    // the process id as node keeps stamps of processes made in the same instant apart
    unsigned long long pid = static_cast<unsigned long long>(getpid());
    unsigned char node[6];
    for (int i = 0; i < 6; ++i)
        node[i] = static_cast<unsigned char>(pid >> (8 * i));
    std::string v = cell::ns_stamp_octets(cell::ns_now(), node);
    std::memcpy(cts->ts, v.data(), sizeof cts->ts);
    return CDS_SUCCESS;
}

int cdsExpandStrFull(const char *name, char *out, int *size)
{
    if (!name || !out || !size)
        return CDS_ERROR;
    // with the cell name of the kept namespace rows, while there are any (no need to
    // look at the configuration again); the calls about the name that follow find it made
    std::string full;
    if (!cache::expand(store_path(), name, full)) {
        std::string canon;
        if (name_of(name, canon) != CDS_SUCCESS)
            return CDS_ERROR;
        full = full_name(canon);
    }
    if (full.size() + 1 > static_cast<std::size_t>(*size))
        return CDS_ERROR;
    std::memcpy(out, full.c_str(), full.size() + 1);
    *size = static_cast<int>(full.size());
    return CDS_SUCCESS;
}

int cdsCvtFullToStr(const unsigned char *full, unsigned32 avail, char *out, int *size)
{
    return to_text(full, avail, out, size);
}

int dns_CvtCDSFullToStr(const unsigned char *full, unsigned32 avail, char *out, int *size)
{
    return to_text(full, avail, out, size);
}

int cdsCvtStrToFull(const char *name, unsigned char *out, int *size)
{
    if (!name || !out || !size)
        return CDS_INVALIDNAME;
    std::size_t len = std::strlen(name);
    if (len > 0xffff || len + 2 > static_cast<std::size_t>(*size))
        return CDS_INVALIDNAME;
    std::string v = cell::ns_full_form(name);
    std::memcpy(out, v.data(), v.size());
    *size = static_cast<int>(v.size());
    return CDS_SUCCESS;
}

int dnsCvtTsToAsc(const cds_cts_t *ts, char *out, int *size)
{
    long long stamp;
    if (!ts || !out || !size || *size < 1 ||
        !cell::ns_stamp_of(std::string(reinterpret_cast<const char *>(ts->ts), sizeof ts->ts), stamp) || stamp < 0)
        return CDS_BADVALUE;
    // a stamp is the clerk's clock reading itself: an exact time, no inaccuracy
    timespec t = cell::ns_stamp_time(stamp), exact{0, 0};
    utc_t u;
    char when[64];
    if (utc_mkbintime(&u, &t, &exact, 0) != 0 || utc_ascgmtime(when, sizeof when, &u) != 0)
        return CDS_BADVALUE;
    // the time, then the node's six octets: "/xx-xx-xx-xx-xx-xx"
    static const char digits[] = "0123456789abcdef";
    std::size_t at = std::strlen(when);
    int len = static_cast<int>(at) + 18;
    if (len + 1 > *size)
        return CDS_BADVALUE;
    std::memcpy(out, when, at);
    const unsigned char *n = ts->ts + 8;
    for (int i = 0; i < 6; ++i) {
        out[at++] = i ? '-' : '/';
        out[at++] = digits[n[i] >> 4];
        out[at++] = digits[n[i] & 15];
    }
    out[at] = '\0';
    *size = len;
    return CDS_SUCCESS;
}

} // extern "C"
