// Whether two host names of a response file name the same host.
#include "cellconf/data_hose.h"

#include "cellconf/host_queries.h"
#include "cellconf/records.h"

namespace {

constexpr unsigned kDifferentHosts = 140;

// The host record the comparison resolves with: both IP protocols. Matching a
// file of many host sections compares many pairs, so each thread keeps one.
struct CompareHost {
  dce_host_data* host = AllocHostMem();
  CompareHost() {
    if (host != nullptr) host->protocols = PROTOCOL_TCP | PROTOCOL_UDP;
  }
  ~CompareHost() { FreeHostMem(host); }
};

}  // namespace

int CDataHose::isSameTCPIPName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  thread_local CompareHost compare;
  if (compare.host == nullptr) return 0;
  return Hostname_comp(compare.host, a, b) != kDifferentHosts ? 1 : 0;
}
