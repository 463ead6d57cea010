/* Transfer records: the small fixed-layout copy of the cell and host records that
 * outside callers receive. Only six components and a few host fields travel; their
 * mask bits are renumbered (XFER_BIT_*). The layout is an interface (pinned in
 * records_layout.cpp). */
#ifndef CELLCONF_XFER_RECORDS_H
#define CELLCONF_XFER_RECORDS_H

#include "cellconf/records.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    XFER_BIT_RPC = 1,
    XFER_BIT_SEC_CL = 2,
    XFER_BIT_CDS_CL = 4,
    XFER_BIT_CDS_SVR = 8,
    XFER_BIT_SEC_SVR = 16,
    XFER_BIT_SLIM_CLIENT = 32
};

typedef struct _adapter_info_xfer {
    char tcpip_addr[16];
    char tcpip_name[256];
    struct _adapter_info_xfer *next;
} _adapter_info_xfer;

typedef struct COMP_XFER {
    int16_t state; /* 1 or 2; any other state travels as 0 */
    char *args;    /* array new, released with FreeArgs; null when none */
} COMP_XFER;

typedef struct dce_components_xfer {
    uint32_t configured;
    COMP_XFER rpc;
    COMP_XFER sec_cl;
    COMP_XFER cds_cl;
    COMP_XFER cds_svr;
    COMP_XFER sec_svr;
    COMP_XFER slim_client;
} dce_components_xfer;

typedef struct dce_host_data_xfer {
    char dce_hostname[256];
    int16_t host_word_1;
    unsigned char config_type;
    int16_t host_word_2;
    char dce_path[256];
    uint32_t installed;
    dce_components_xfer *components;
    _adapter_info_xfer *adapters;
    _adapter_info_xfer *configured_adapters;
    uint16_t protocols;
    uint16_t protocols_available;
    unsigned char pwdstr_privacy;
    int16_t wrap_audit_trail;
    int16_t sync_clock;
    char sync_server_addr[16];
    int16_t proxy;
    struct dce_host_data_xfer *next;
} dce_host_data_xfer;

typedef struct dce_cell_data_xfer {
    char cell_name[255];
    char cell_administrator[256];
    char cell_admin_pw[512];
    char master_security_server_addr[16];
    char cds_server_name[256];
    char cds_server_addr[16];
    dce_host_data_xfer *hosts;
} dce_cell_data_xfer;

/* Gathers the current configuration (get_current_config with `option` as the mode and
 * `flag` as the option letter) into *out, also when a step failed; *out is null only
 * when no record could be allocated. The result is get_current_config's. */
unsigned GetDceData(dce_cell_data_xfer **out, char option, char flag, const char *hostname);

/* Transfer copy of a cell record and its host chain; null when allocation fails. */
dce_cell_data_xfer *CreateXferStructure(dce_cell_data *cell);

dce_cell_data_xfer *AllocXferCellStruct(void);
dce_host_data_xfer *AllocXferHostStruct(dce_cell_data_xfer *cell);
dce_host_data_xfer *AllocXferHostMem(void);

/* Replaces *list by a copy of src's nodes; a null src leaves it unchanged.
 * Returns 0, or -1 when allocation failed (the list is then unchanged). */
int SetAdapters(_adapter_info *src, _adapter_info_xfer **list);
/* Returns 0, or -1 when the argument copy could not be allocated. */
int copyComponent(COMP *c, COMP_XFER *x);

/* Null is ignored. Records are wiped before release (the cell carries a password). */
void FreeXferCellStruct(dce_cell_data_xfer *cell);
void FreeXferHostMem(dce_host_data_xfer *host);

/* The renumbered transfer mask of a component mask. */
uint32_t XferComponentMask(uint32_t mask);

#ifdef __cplusplus
}
#endif

#endif
