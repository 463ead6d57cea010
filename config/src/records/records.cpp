// Cell and host records: allocation, chains, component states, release.
#include "cellconf/records.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

namespace {

// Builds, searches and releases the records that describe a cell. A cell owns a chain of hosts and
// an adapter list; a host owns its components, its strength servers and two adapter lists.
// Building gives either a complete record or null, and relies on zero-filled memory so that a
// half-built record can go through the normal release functions. Releasing follows the same
// ownership downwards and wipes the cell, host and component memory first. The set functions
// change a component's state and collect the bits of configured ones in the shared `configured`
// mask.
template <typename T>
T *alloc_zeroed()
{
    return new (std::nothrow) T(); // value-initialised: zero-filled
}

// records hold passwords: wipe before the memory goes back
template <typename T>
void wipe_and_delete(T *p)
{
    // explicit_bzero is used because a plain memset just before the delete could be optimised
    // away. The pointer must not be null.
    explicit_bzero(p, sizeof(T));
    delete p;
}

void free_adapters(_adapter_info *node)
{
    while (node) {
        _adapter_info *next = node->next;
        delete node;
        node = next;
    }
}

void free_strn_servers(cellwide_strn_server *node)
{
    while (node) {
        cellwide_strn_server *next = node->next;
        delete node;
        node = next;
    }
}

void free_components(dce_components *c)
{
    // Each component listed here has its argument string freed; one added to dce_components must
    // be added here too, or its string leaks.
    COMP *entries[] = {&c->rpc,        &c->spare_1, &c->cds_cl,      &c->dts_client,  &c->dts_local, &c->dts_global,
                       &c->sec_cl,     &c->sec_svr, &c->sec_rep,     &c->pw_sync_svr, &c->sec_audit, &c->cds_svr,
                       &c->cds_second, &c->gda_svr, &c->slim_client, &c->ems,         &c->snmp,      &c->dceunixd,
                       &c->nsid,       &c->spare_2, &c->idms,        &c->nsswitch,    &c->pam,       &c->dfs};
    for (COMP *e : entries) {
        FreeArgs(e->args);
        e->args = nullptr;
    }
    // The first strength server is a member of the components block, so only the nodes chained
    // after it are deleted one by one.
    STRN_COMP *s = c->pw_strength_svr.next;
    while (s) {
        STRN_COMP *next = s->next;
        wipe_and_delete(s);
        s = next;
    }
    wipe_and_delete(c);
}

void set_strn_state(dce_components *components, STRN_COMP *entry, int state, int bit)
{
    entry->state = static_cast<int16_t>(state);
    entry->reconfigure = state == COMP_PARTIALLY_CONFIGURED ? 1 : 0;
    entry->force_unconfig = 0;
    // The bit is only ever added: a later change to another state does not take it out of the
    // mask.
    if (state == COMP_CONFIGURED)
        components->configured |= static_cast<uint32_t>(bit);
}

void copy_name(char (&dst)[256], const char *src)
{
    std::strncpy(dst, src, sizeof dst - 1);
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand; at most 255 characters are kept.
    dst[sizeof dst - 1] = '\0';
}

} // namespace

extern "C" {

// A field is stored as its byte offset in dce_host_data, so one static table fits every host
// record.
#define HOST_FIELD(f) static_cast<long>(offsetof(dce_host_data, f))

ARG_STRUCT DceDcedArgArray[] = {
    {"-t", HOST_FIELD(pesite_update_time), 0, 1, 1, 0, 0, -1, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, -1, 0, nullptr},
};
ARG_STRUCT DceDceUnixdArgArray[] = {
    {"-n", HOST_FIELD(dceunixd_n), 0, 1, 1, 0, 0, -1, 0, nullptr},
    {"-l", HOST_FIELD(dceunixd_l), 0, 1, 1, 0, 0, -1, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, -1, 0, nullptr},
};
// Both spellings of the option point to the same field, proxy.
ARG_STRUCT DceCdsadvArgArray[] = {
    {"-p", HOST_FIELD(proxy), 0, 0, 0, 1, 0, -1, 0, nullptr},
    {"-P", HOST_FIELD(proxy), 0, 0, 0, 1, 0, -1, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, -1, 0, nullptr},
};
ARG_STRUCT DceGdadArgArray[] = {
    {"-h", HOST_FIELD(ldap_server), 256, 1, 0, 0, 0, -1, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, -1, 0, nullptr},
};

#undef HOST_FIELD

dce_host_data *AllocHostMem(void)
{
    dce_host_data *host = alloc_zeroed<dce_host_data>();
    if (!host)
        return nullptr;
    host->components = alloc_zeroed<dce_components>();
    host->cellwide_strn_servers = alloc_zeroed<cellwide_strn_server>();
    host->adapters = alloc_zeroed<_adapter_info>();
    host->configured_adapters = alloc_zeroed<_adapter_info>();
    // Checking all four at once works because FreeHostMem copes with those that are still null.
    if (!host->components || !host->cellwide_strn_servers || !host->adapters || !host->configured_adapters) {
        FreeHostMem(host);
        return nullptr;
    }
    return host;
}

dce_cell_data *AllocCellStruct(void)
{
    dce_cell_data *cell = alloc_zeroed<dce_cell_data>();
    if (!cell)
        return nullptr;
    cell->cell_adapters = alloc_zeroed<_adapter_info>();
    // A cell that is returned has at least one host, which is why SystemUp uses local->hosts
    // without a check.
    if (!cell->cell_adapters || !AllocHostStruct(cell)) {
        FreeCellStruct(cell);
        return nullptr;
    }
    return cell;
}

dce_host_data *AllocHostStruct(dce_cell_data *cell)
{
    if (!cell)
        return nullptr;
    dce_host_data *host = AllocHostMem();
    if (!host)
        return nullptr;
    // The walk follows the address of each link, so an empty chain needs no special case. New
    // hosts go to the end and the first host stays first.
    dce_host_data **link = &cell->hosts;
    while (*link)
        link = &(*link)->next;
    *link = host;
    return host;
}

dce_host_data *CreateAdminHost(dce_cell_data *cell)
{
    dce_host_data *host = AllocHostStruct(cell);
    if (!host)
        return nullptr;
    // This cannot be null, since the chain holds at least the host just added.
    const dce_host_data *first = cell->hosts;
    std::memcpy(host->lan_profile, first->lan_profile, sizeof host->lan_profile);
    host->protocols = first->protocols;
    host->protocols_available = first->protocols_available;
    host->admin_host_byte = first->admin_host_byte;
    host->admin_host_word = first->admin_host_word;
    return host;
}

// The host must already be out of its chain, or the chain must be going away with it: `next` is
// neither followed nor repaired here.
void FreeHostMem(dce_host_data *host)
{
    if (!host)
        return;
    if (host->components)
        free_components(host->components);
    free_strn_servers(host->cellwide_strn_servers);
    free_adapters(host->adapters);
    free_adapters(host->configured_adapters);
    wipe_and_delete(host);
}

void FreeCellStruct(dce_cell_data *cell)
{
    if (!cell)
        return;
    dce_host_data *host = cell->hosts;
    while (host) {
        // The link is read first because FreeHostMem wipes and deletes the record that holds it.
        dce_host_data *next = host->next;
        FreeHostMem(host);
        host = next;
    }
    free_adapters(cell->cell_adapters);
    wipe_and_delete(cell);
}

// Returns the first host with that name. The pointer still belongs to the cell and is invalid once
// the host is freed.
dce_host_data *SearchHostStruct(dce_cell_data *cell, const char *name)
{
    if (!cell || !name)
        return nullptr;
    for (dce_host_data *h = cell->hosts; h; h = h->next)
        if (std::strcmp(h->dce_hostname, name) == 0)
            return h;
    return nullptr;
}

void FreeHostStruct(dce_cell_data *cell, const char *name)
{
    if (!cell || !name)
        return;
    for (dce_host_data **link = &cell->hosts; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->dce_hostname, name) == 0) {
            dce_host_data *found = *link;
            *link = found->next;
            FreeHostMem(found);
            // Stopping here is necessary: after the removal *link may be null, and the loop's step
            // would read through it.
            return;
        }
    }
}

// The string must come from new char[]; null is accepted. FreePostBuffer is for malloc memory, and
// the two must not be swapped.
void FreeArgs(char *args) { delete[] args; }

void FreePostBuffer(char *buffer) { free(buffer); }

int set_comp(dce_components *components, COMP *comp, int state, int bit)
{
    comp->state = static_cast<int16_t>(state);
    // Only a partly configured component is marked for reconfiguration; any other state clears the
    // mark, along with the two fields below.
    comp->reconfigure = state == COMP_PARTIALLY_CONFIGURED ? 1 : 0;
    comp->force_unconfig = 0;
    comp->unconfig_depend = 0;
    if (state == COMP_CONFIGURED)
        components->configured |= static_cast<uint32_t>(bit);
    return 0;
}

STRN_COMP *add_strn_svr(STRN_COMP *entry)
{
    if (!entry)
        return nullptr;
    STRN_COMP *added = alloc_zeroed<STRN_COMP>();
    if (!added)
        return nullptr;
    // The new node goes right after `entry`, so a head that is embedded in another record keeps
    // its place.
    added->next = entry->next;
    entry->next = added;
    return added;
}

// Without a name the state goes to the head. With one, a nameless head takes it, an entry of the
// same name is updated, and otherwise a node is added after the head. Setting a, b and c in turn
// on a blank head therefore gives the order a, c, b. Null means that memory ran out.
STRN_COMP *set_pass_comp(dce_components *components, STRN_COMP *head, int state, int bit, const char *name)
{
    if (!name || !*name) {
        set_strn_state(components, head, state, bit);
        return head;
    }
    if (!head->name[0]) {
        copy_name(head->name, name);
        set_strn_state(components, head, state, bit);
        return head;
    }
    // The search includes the head and comes before any adding, so a repeated name does not get a
    // second entry.
    for (STRN_COMP *e = head; e; e = e->next) {
        if (std::strcmp(e->name, name) == 0) {
            set_strn_state(components, e, state, bit);
            return e;
        }
    }
    STRN_COMP *added = add_strn_svr(head);
    if (!added)
        return nullptr;
    copy_name(added->name, name);
    set_strn_state(components, added, state, bit);
    return added;
}

int set_stopped(dce_cell_data *cell, int flag)
{
    // Any nonzero flag is stored as CELL_STOPPED, so get_stopped returns that value and not the
    // one passed in.
    cell->stopped = flag ? CELL_STOPPED : 0;
    return cell->stopped;
}

int get_stopped(dce_cell_data *cell) { return cell->stopped; }

} // extern "C"
