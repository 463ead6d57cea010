/* etc/cellconf.dat: the positional record of the values the DCE runtime cannot
 * report. cellmibd and cellsave read it too, so the line layout is an interface.
 * Text lines are stored rotated by one bit (hide/show): that keeps the file from
 * reading as plain text and protects nothing. */
#ifndef CELLCONF_CONFIG_DATA_H
#define CELLCONF_CONFIG_DATA_H

#include "cellconf/records.h"

#include <stdint.h>
#include <stdio.h>
#include <string>

enum {
    CFGDATA_MODE_ROTATED = 2,    /* marker line first, text lines rotated */
    CFGDATA_MODE_PLAIN_KINDS = 4 /* the kinds line is a plain word */
};

/* highest values that fit their one raw byte without meaning anything else */
enum { CFGDATA_MAX_COURIER_ROLE = 2, CFGDATA_MAX_PROTECT_LEVEL = 6, CFGDATA_ROLE_UNSET = '?' };

class ConfigData {
  public:
    ConfigData();
    ConfigData(uint32_t read_mode, uint32_t write_mode);
    ~ConfigData();
    ConfigData(const ConfigData &) = delete;
    ConfigData &operator=(const ConfigData &) = delete;

    void initialize_default_data();
    /* 0; 202 when the file cannot be opened; 257 when it is cut short or damaged
     * (the values then keep their defaults). */
    int read();
    /* 0; 104 when the file cannot be written; 1601 when a one-byte value is out of
     * range (nothing is written). */
    int write();
    /* One text line into buffer (cut to size - 1, the rest skipped); 1 at end of file. */
    static int get_line(FILE *stream, char *buffer, int size);
    static int is_eof(FILE *stream);
    int delete_file();
    void SetNoFileMsg(int flag) { report_missing = flag; }
    static char *hide(char *text);
    static char *show(char *text);

    /* Server chain helpers: append (count grows) and remove by name (count shrinks). */
    STRN_COMP *add_server();
    int remove_server(const char *name);

    uint32_t read_mode = 2;
    uint32_t write_mode = 2;
    uint32_t write_time = 0;
    char cell_admin[256];
    int32_t max_unix_id, min_princ_id, min_group_id, min_org_id;
    uint32_t write_time_2 = 0;
    char lan_profile[256];
    char time_host_name[256];
    char time_host_addr[16];
    char time_host_netbios[13];
    unsigned char time_host_flag;
    unsigned char courier_role;
    uint16_t sync_clocks;
    char sec_server_name[256];
    char clr_house[256];
    char reserved_addr[16];
    char timehost[256];
    char timehost_netbios[13];
    char kinds[3]; /* DTS kind, CDS kind */
    uint16_t autostart, autostart_2;
    uint16_t clean_autostart;
    int32_t cell_admin_unix_id;
    int path_found = 0;
    char master_sec_svr_ip[16];
    char master_netbios[14];
    uint16_t proxy;
    uint16_t server_count = 0;
    STRN_COMP *servers = nullptr;
    std::string path; /* no fixed width: any installation path fits */
    int report_missing = 1;

  private:
    void free_servers();
    int parse(FILE *in);
};

struct strn_server {
    char server_command[256];
    char command_args[256];
    char principal[256];
    unsigned char protect_level;
    int16_t protect_level_set;
};

int ReadCfgData(dce_cell_data *cell, dce_host_data *host);
/* 0, or the write result (104, 1601). */
int WriteCfgData(dce_cell_data *cell, dce_host_data *host);
int GetCellAdminFromCfgData(dce_cell_data *cell);
/* 0. A server without a cfgarg.dat line gets its command from dced. */
int GetPassStrnInfo(dce_cell_data *cell, dce_host_data *host);
int GetPassStrnInfoByPrinc(dce_cell_data *cell, dce_host_data *host, strn_server *server);
int UpdateCDStype(char kind);
/* Fills the entry's server_command and command_args from dced's server configuration
 * named by its name (at most 30 s): 0; 227 when dced could not tell (logged); 1424
 * when it did not answer in time, 309 on a thread failure. A null entry gives 0. */
int GetPassStrnInfoFromDCED(STRN_COMP *entry);

extern "C" int update_cfgdata(int pairs, char **words);

#endif
