// A worker's own copy of a host record and of the cell around it.
#include "host_copy.h"

#include <cstring>
#include <new>

namespace queries {

// Builds a host record with its own adapter list and component block, then lets a fresh cell
// record own it. CopyHostRecord copies the flat bytes and rebuilds the address list node by node;
// CellAround swaps the result in for the cell's own host. Either gives a null pointer when an
// allocation fails.
HostCopy CopyHostRecord(const dce_host_data *from)
{
    HostCopy copy(AllocHostMem());
    if (!copy || !from)
        return copy;
    dce_host_data *to = copy.get();
    // keep the copy's own allocations, take every plain field of the original
    _adapter_info *adapters = to->adapters, *configured = to->configured_adapters;
    dce_components *components = to->components;
    cellwide_strn_server *servers = to->cellwide_strn_servers;
    std::memcpy(static_cast<void *>(to), from, sizeof *to);
    to->adapters = adapters;
    to->configured_adapters = configured;
    to->components = components;
    to->cellwide_strn_servers = servers;
    to->next = nullptr;
    if (from->components) {
        components->configured = from->components->configured;
    }
    // If the fresh record already has a first node, it is filled before any is allocated, so three
    // source addresses give three nodes with no blank one in front.
    _adapter_info **tail = &to->adapters;
    for (const _adapter_info *a = from->adapters; a; a = a->next) {
        if (!*tail)
            *tail = new (std::nothrow) _adapter_info();
        if (!*tail)
            return HostCopy();
        std::memcpy((*tail)->tcpip_addr, a->tcpip_addr, sizeof a->tcpip_addr);
        std::memcpy((*tail)->tcpip_name, a->tcpip_name, sizeof a->tcpip_name);
        tail = &(*tail)->next;
    }
    return copy;
}

CellCopy CellAround(HostCopy host)
{
    CellCopy cell(AllocCellStruct());
    if (!cell || !host)
        return CellCopy();
    // The host that came with the cell is freed first, as overwriting the pointer would leak it.
    // release() then ends the HostCopy's ownership, so its deleter does not free the same record
    // again.
    FreeHostMem(cell->hosts);
    cell->hosts = host.release();
    return cell;
}

} // namespace queries
