// Transfer records: the reduced copy of the cell picture handed to outside callers.
#include "cellconf/xfer_records.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include <strings.h>

namespace {

template <typename T>
T *alloc_zeroed()
{
    return new (std::nothrow) T();
}

template <typename T>
void wipe_and_delete(T *p)
{
    explicit_bzero(p, sizeof(T));
    delete p;
}

void free_xfer_adapters(_adapter_info_xfer *node)
{
    while (node) {
        _adapter_info_xfer *next = node->next;
        delete node;
        node = next;
    }
}

// text fields travel only when non-empty (the target is zero-filled)
template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M])
{
    static_assert(N >= M, "transfer field narrower than its source");
    if (src[0])
        std::memcpy(dst, src, M);
    dst[N - 1] = '\0';
}

struct MaskMap {
    uint32_t comp_bit;
    uint32_t xfer_bit;
};

constexpr MaskMap kMaskMap[] = {
    {COMP_BIT_RPC, XFER_BIT_RPC},         {COMP_BIT_SEC_CL, XFER_BIT_SEC_CL},
    {COMP_BIT_CDS_CL, XFER_BIT_CDS_CL},   {COMP_BIT_CDS_SVR, XFER_BIT_CDS_SVR},
    {COMP_BIT_SEC_SVR, XFER_BIT_SEC_SVR}, {COMP_BIT_SLIM_CLIENT, XFER_BIT_SLIM_CLIENT},
};

constexpr uint16_t kProtocolBitsCarried = 0x1 | 0x2 | 0x4 | 0x10;

int copy_host(dce_host_data *h, dce_host_data_xfer *x)
{
    copy_text(x->dce_hostname, h->dce_hostname);
    x->host_word_1 = h->host_word_1;
    x->config_type = h->config_type;
    x->host_word_2 = h->host_word_2;
    copy_text(x->dce_path, h->dce_path);
    x->installed = XferComponentMask(h->installed);
    x->protocols = h->protocols & kProtocolBitsCarried;
    x->protocols_available = h->protocols_available & kProtocolBitsCarried;
    x->pwdstr_privacy = h->pwdstr_privacy;
    x->wrap_audit_trail = h->wrap_audit_trail;
    x->sync_clock = h->sync_clock;
    copy_text(x->sync_server_addr, h->sync_server_addr);
    x->proxy = h->proxy;
    if (SetAdapters(h->adapters, &x->adapters) || SetAdapters(h->configured_adapters, &x->configured_adapters))
        return -1;
    if (dce_components *c = h->components) {
        dce_components_xfer *xc = x->components;
        xc->configured = XferComponentMask(c->configured);
        COMP *from[] = {&c->rpc, &c->sec_cl, &c->cds_cl, &c->cds_svr, &c->sec_svr, &c->slim_client};
        COMP_XFER *to[] = {&xc->rpc, &xc->sec_cl, &xc->cds_cl, &xc->cds_svr, &xc->sec_svr, &xc->slim_client};
        for (size_t i = 0; i < 6; ++i)
            if (copyComponent(from[i], to[i]))
                return -1;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t XferComponentMask(uint32_t mask)
{
    uint32_t out = 0;
    for (const MaskMap &m : kMaskMap)
        if (mask & m.comp_bit)
            out |= m.xfer_bit;
    return out;
}

dce_host_data_xfer *AllocXferHostMem(void)
{
    dce_host_data_xfer *host = alloc_zeroed<dce_host_data_xfer>();
    if (!host)
        return nullptr;
    host->components = alloc_zeroed<dce_components_xfer>();
    host->adapters = alloc_zeroed<_adapter_info_xfer>();
    host->configured_adapters = alloc_zeroed<_adapter_info_xfer>();
    if (!host->components || !host->adapters || !host->configured_adapters) {
        FreeXferHostMem(host);
        return nullptr;
    }
    return host;
}

dce_host_data_xfer *AllocXferHostStruct(dce_cell_data_xfer *cell)
{
    if (!cell)
        return nullptr;
    dce_host_data_xfer *host = AllocXferHostMem();
    if (!host)
        return nullptr;
    dce_host_data_xfer **link = &cell->hosts;
    while (*link)
        link = &(*link)->next;
    *link = host;
    return host;
}

dce_cell_data_xfer *AllocXferCellStruct(void)
{
    dce_cell_data_xfer *cell = alloc_zeroed<dce_cell_data_xfer>();
    if (!cell)
        return nullptr;
    if (!AllocXferHostStruct(cell)) {
        FreeXferCellStruct(cell);
        return nullptr;
    }
    return cell;
}

int SetAdapters(_adapter_info *src, _adapter_info_xfer **list)
{
    if (!src || !list)
        return 0;
    _adapter_info_xfer *head = nullptr;
    _adapter_info_xfer **tail = &head;
    for (const _adapter_info *n = src; n; n = n->next) {
        _adapter_info_xfer *copy = alloc_zeroed<_adapter_info_xfer>();
        if (!copy) {
            free_xfer_adapters(head);
            return -1;
        }
        copy_text(copy->tcpip_addr, n->tcpip_addr);
        copy_text(copy->tcpip_name, n->tcpip_name);
        *tail = copy;
        tail = &copy->next;
    }
    free_xfer_adapters(*list);
    *list = head;
    return 0;
}

int copyComponent(COMP *c, COMP_XFER *x)
{
    x->state = (c->state == COMP_PARTIALLY_CONFIGURED || c->state == COMP_CONFIGURED) ? c->state : 0;
    if (c->args && c->args[0]) {
        size_t len = std::strlen(c->args);
        char *copy = new (std::nothrow) char[len + 1];
        if (!copy)
            return -1;
        std::memcpy(copy, c->args, len + 1);
        FreeArgs(x->args);
        x->args = copy;
    }
    return 0;
}

dce_cell_data_xfer *CreateXferStructure(dce_cell_data *cell)
{
    if (!cell)
        return nullptr;
    dce_cell_data_xfer *x = AllocXferCellStruct();
    if (!x)
        return nullptr;
    copy_text(x->cell_name, cell->cell_name);
    copy_text(x->cell_administrator, cell->cell_administrator);
    copy_text(x->cell_admin_pw, cell->cell_admin_pw);
    copy_text(x->master_security_server_addr, cell->master_security_server_addr);
    copy_text(x->cds_server_name, cell->cds_server_name);
    copy_text(x->cds_server_addr, cell->cds_server_addr);

    dce_host_data_xfer *xh = x->hosts;
    for (dce_host_data *h = cell->hosts; h; h = h->next) {
        if (!xh)
            xh = AllocXferHostStruct(x);
        if (!xh || copy_host(h, xh)) {
            FreeXferCellStruct(x);
            return nullptr;
        }
        xh = nullptr;
    }
    return x;
}

void FreeXferHostMem(dce_host_data_xfer *host)
{
    if (!host)
        return;
    if (dce_components_xfer *c = host->components) {
        for (COMP_XFER *e : {&c->rpc, &c->sec_cl, &c->cds_cl, &c->cds_svr, &c->sec_svr, &c->slim_client})
            FreeArgs(e->args);
        delete c;
    }
    free_xfer_adapters(host->adapters);
    free_xfer_adapters(host->configured_adapters);
    delete host;
}

void FreeXferCellStruct(dce_cell_data_xfer *cell)
{
    if (!cell)
        return;
    dce_host_data_xfer *h = cell->hosts;
    while (h) {
        dce_host_data_xfer *next = h->next;
        FreeXferHostMem(h);
        h = next;
    }
    wipe_and_delete(cell);
}

} // extern "C"
