/* The cell and host records: one in-memory picture of the cell.
 *
 * Loading programs allocate these records through AllocCellStruct and pass them
 * to the library's entry points, so the field order and widths are an interface:
 * never reorder, resize or insert a field (records_layout.cpp pins them).
 * Text fields hold NUL-terminated multibyte text. */
#ifndef CELLCONF_RECORDS_H
#define CELLCONF_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* component mask bits of dce_components.configured and dce_host_data.installed */
enum {
    COMP_BIT_SEC_CL = 0x1,
    COMP_BIT_CDS_CL = 0x2,
    COMP_BIT_DTS_CLIENT = 0x4,
    COMP_BIT_DTS_LOCAL = 0x8,
    COMP_BIT_DTS_GLOBAL = 0x10,
    COMP_BIT_SLIM_CLIENT = 0x20,
    COMP_BIT_EMS = 0x40,
    COMP_BIT_SEC_SVR = 0x80,
    COMP_BIT_SEC_REP = 0x100,
    COMP_BIT_PW_SYNC_SVR = 0x200,
    COMP_BIT_PW_STRENGTH_SVR = 0x400,
    COMP_BIT_SEC_AUDIT = 0x800,
    COMP_BIT_CDS_SVR = 0x1000,
    COMP_BIT_CDS_SECOND = 0x2000,
    COMP_BIT_GDA_SVR = 0x4000,
    COMP_BIT_DFS = 0x8000,
    COMP_BIT_SNMP = 0x10000,
    COMP_BIT_DCEUNIXD = 0x20000,
    COMP_BIT_RPC = 0x40000,
    COMP_BIT_NSID = 0x80000,
    COMP_BIT_IDMS = 0x200000,
    COMP_BIT_NSSWITCH = 0x400000,
    COMP_BIT_PAM = 0x800000
};

/* component states */
enum {
    COMP_NOT_CONFIGURED = 0,
    COMP_PARTIALLY_CONFIGURED = 1,
    COMP_CONFIGURED = 2,
    COMP_TO_UNCONFIGURE = 3 /* admin hosts only; written back as not_configured */
};

/* host protocol bits */
enum { PROTOCOL_TCP = 0x1, PROTOCOL_UDP = 0x2 };

/* value of dce_cell_data.stopped after set_stopped with a nonzero flag */
enum { CELL_STOPPED = 888 };

typedef struct _adapter_info {
    char tcpip_addr[16];
    char tcpip_name[256];
    struct _adapter_info *next;
} _adapter_info;

typedef struct cellwide_strn_server {
    char name[256];
    unsigned char privacy;
    struct cellwide_strn_server *next;
} cellwide_strn_server;

typedef struct COMP {
    int16_t state;
    int16_t reconfigure;
    int16_t force_unconfig;
    int16_t unconfig_depend;
    char *args; /* array new; released with FreeArgs */
} COMP;

typedef struct STRN_COMP {
    int16_t state;
    int16_t reconfigure;
    int16_t force_unconfig;
    int16_t unused_1;
    int16_t unused_2;
    int16_t unconfig_depend;
    char server_command[256];
    char command_args[256];
    char name[256];
    unsigned char protect_level;
    int16_t protect_level_set;
    struct STRN_COMP *next;
} STRN_COMP;

typedef struct dce_components {
    uint32_t configured;
    COMP rpc;
    COMP spare_1;
    COMP cds_cl;
    COMP dts_client;
    COMP dts_local;
    COMP dts_global;
    COMP sec_cl;
    COMP sec_svr;
    COMP sec_rep;
    COMP pw_sync_svr;
    STRN_COMP pw_strength_svr; /* head of the password-strength server chain */
    COMP sec_audit;
    COMP cds_svr;
    COMP cds_second;
    COMP gda_svr;
    COMP slim_client;
    COMP ems;
    COMP snmp;
    COMP dceunixd;
    COMP nsid;
    COMP spare_2;
    COMP idms;
    COMP nsswitch;
    COMP pam;
    COMP dfs;
} dce_components;

typedef struct dce_host_data {
    char dce_hostname[256];
    _adapter_info *adapters;
    _adapter_info *configured_adapters;
    char netbios_name[13];
    char lan_profile[256];
    int16_t host_word_1;
    uint16_t protocols;
    uint16_t protocols_available;
    char spare_1[64];
    char protseq_names[64];
    int16_t host_word_2;
    unsigned char config_type; /* 0 full, 1 local, 2 admin */
    char time_host_name[256];
    char time_host_addr[16];
    char time_host_netbios[13];
    unsigned char time_host_flag;
    char spare_2[1];
    unsigned char admin_host_byte;
    char spare_3[1];
    char dce_path[256];
    int16_t autostart;
    int16_t autostart_2;
    int16_t clean_autostart;
    char spare_4[6];
    uint32_t installed;
    dce_components *components;
    char sec_svr_name[256];
    char clearinghouse[256];
    unsigned char role;
    int32_t admin_host_word;
    int16_t sync_clock;
    char sync_server_name[256];
    char sync_server_addr[16];
    char sync_server_netbios[16];
    char spare_5[6];
    cellwide_strn_server *cellwide_strn_servers;
    int16_t proxy;
    char snmp_trap[512];
    char dts_type; /* '0' client, '1' local server, '2' global server */
    char cds_type; /* '0' first server, '1' second server */
    char spare_6[2];
    int16_t no_pesite_update;
    int16_t pesite_update_time;
    char ldap_server[256];
    unsigned char pwdstr_privacy;
    char arg_area[1001];
    int16_t dceunixd_n;
    int16_t dceunixd_l;
    char spare_7[512];
    int16_t certificate_based_login;
    char kdc_profile[256];
    char kdc_ini_file[512];
    char kdc_passphrase[512];
    char cds_replica[256];
    int16_t wrap_audit_trail;
    int16_t pam_installed;
    int16_t ldap_registry_set;
    int16_t ldap_ssl;
    char ldap_auth[12];
    int16_t ldap_word;
    char ldap_keyring[512];
    char ldap_keyring_pw[512];
    char keyring_entry[512];
    char ldap_dn[256];
    char ldap_dn_pw[512];
    int16_t dcemasterkeyloc;
    char dcemasterkeyfile[512];
    char ldap_client_version[512];
    struct dce_host_data *next;
} dce_host_data;

typedef struct dce_cell_data {
    char cell_name[255];
    char cell_administrator[256];
    int32_t cell_admin_unix_id;
    char cell_admin_pw[512];
    char cell_admin_pw2[512];
    char master_security_server_name[256];
    char master_security_server_addr[16];
    char master_security_server_netbios[16];
    _adapter_info *cell_adapters;
    char cds_server_name[256];
    char cds_server_addr[16];
    char cds_server_netbios[16];
    char spare_1[509];
    char include_path[512];
    int32_t max_unix_id;
    int32_t min_principal_unix_id;
    int32_t min_group_unix_id;
    int32_t min_organization_unix_id;
    dce_host_data *hosts;
    int32_t stopped;
    char spare_2[1000];
} dce_cell_data;

/* One option of a daemon's argument table; a table ends with a null option.
 * `field` and `set_field` are byte offsets into dce_host_data (set_field -1: none). */
typedef struct ARG_STRUCT {
    const char *option;
    long field;
    int32_t max_len;
    int32_t takes_value;
    int32_t numeric;
    int16_t flag_value;
    int32_t wide;
    long set_field;
    int16_t set_value;
    wchar_t *woption; /* built when first needed, freed after each use */
} ARG_STRUCT;

extern ARG_STRUCT DceDcedArgArray[];
extern ARG_STRUCT DceDceUnixdArgArray[];
extern ARG_STRUCT DceCdsadvArgArray[];
extern ARG_STRUCT DceGdadArgArray[];

/* Allocation. Every record comes zero-filled; null means nothing was allocated. */
dce_cell_data *AllocCellStruct(void);
dce_host_data *AllocHostMem(void);
dce_host_data *AllocHostStruct(dce_cell_data *cell);
dce_host_data *CreateAdminHost(dce_cell_data *cell);

/* Release. Each frees everything reachable from its record; null is ignored.
 * Records are wiped before release: they hold passwords. */
void FreeCellStruct(dce_cell_data *cell);
void FreeHostMem(dce_host_data *host);
void FreeHostStruct(dce_cell_data *cell, const char *name);
void FreeArgs(char *args);
void FreePostBuffer(char *buffer);

/* First host whose dce_hostname equals name (case-sensitive), or null. */
dce_host_data *SearchHostStruct(dce_cell_data *cell, const char *name);

/* Component states. */
int set_comp(dce_components *components, COMP *comp, int state, int bit);
STRN_COMP *set_pass_comp(dce_components *components, STRN_COMP *head, int state, int bit, const char *name);
STRN_COMP *add_strn_svr(STRN_COMP *entry); /* zero-filled entry after `entry`; null on failure */

int set_stopped(dce_cell_data *cell, int flag);
int get_stopped(dce_cell_data *cell);

#ifdef __cplusplus
}
#endif

#endif
