// Whether two host names of a response file name the same host.
#include "cellconf/data_hose.h"

#include "cellconf/host_queries.h"
#include "cellconf/records.h"

namespace {
constexpr unsigned kDifferentHosts = 140;
}

int CDataHose::isSameTCPIPName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  dce_host_data* host = AllocHostMem();
  if (host == nullptr) return 0;
  host->protocols = PROTOCOL_TCP | PROTOCOL_UDP;  // both IP protocols: resolve by IP
  unsigned result = Hostname_comp(host, a, b);
  FreeHostMem(host);
  return result != kDifferentHosts ? 1 : 0;
}
