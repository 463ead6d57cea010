// Whether two host names of a response file name the same host.
#include "cellconf/data_hose.h"

#include "cellconf/host_queries.h"
#include "cellconf/records.h"

namespace {

constexpr unsigned kDifferentHosts = 140;

// The host record the comparison resolves with: both IP protocols. Matching a
// file of many host sections compares many pairs, so each thread keeps one.
struct CompareHost {
    dce_host_data *host = AllocHostMem();
    CompareHost()
    {
        if (host != nullptr)
            host->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
    }
    ~CompareHost() { FreeHostMem(host); }
};

dce_host_data *compareHost()
{
    thread_local CompareHost compare;
    return compare.host;
}

} // namespace

int CDataHose::isSameTCPIPName(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr || compareHost() == nullptr)
        return 0;
    return Hostname_comp(compareHost(), a, b) != kDifferentHosts ? 1 : 0;
}

int CDataHose::officialTCPIPName(const char *shortName, std::string *official)
{
    char name[256];
    if (compareHost() == nullptr || OfficialHostName(compareHost(), shortName, name) != 0)
        return 0;
    *official = name;
    return 1;
}
