// A worker's own copy of a host record: a worker that outlives its time-out must not
// write into the caller's record, so it works on a copy and the wrapper takes back
// what it learnt only when the worker finished in time.
#pragma once

#include "cellconf/records.h"

#include <memory>

namespace queries {

struct HostFree {
    void operator()(dce_host_data *h) const { FreeHostMem(h); }
};
using HostCopy = std::unique_ptr<dce_host_data, HostFree>;

// The texts and numbers of `from` and a copy of its address list; a fresh component
// block and no next host. Null when memory runs out.
HostCopy CopyHostRecord(const dce_host_data *from);

// A cell record of its own holding `host` (taken over) as its only host.
struct CellFree {
    void operator()(dce_cell_data *c) const { FreeCellStruct(c); }
};
using CellCopy = std::unique_ptr<dce_cell_data, CellFree>;
CellCopy CellAround(HostCopy host);

} // namespace queries
