/* What the host has configured today, gathered into the cell record and its first host:
 * the DCE data files, cfg.dat, cfgarg.dat and cellconf.dat, the package database, a few
 * host files and, while DCE runs, the cell's servers. A mode letter selects how much is
 * gathered (C H I N O P S T Y); the option letter 'F' leaves out every question to the
 * cell's servers and the cellconf.dat update. */
#ifndef CELLCONF_CURRENT_CONFIG_H
#define CELLCONF_CURRENT_CONFIG_H

#include "cellconf/records.h"

/* Set by a gathering step that logged a warning; cleared by get_current_config. */
extern int Warning;
/* Whether dced is up, so the cell's servers may be asked (Get_CommonHost_Info). */
extern int can_query;

/* 0, or the number of the failing step (181, 179 or 180, or get_comp_state's). */
extern "C" unsigned get_current_config(dce_cell_data *cell, char mode, char option, const char *hostname);

unsigned Set_Cell_Defs(dce_cell_data *cell, dce_host_data *host);
unsigned Set_Host_Defs(dce_cell_data *cell, dce_host_data *host, int local);
void GetInstalledPwdstrPrivacyOption(dce_host_data *host, int local);
extern "C" void IsLDAPClInstalled(dce_host_data *host, int local);

unsigned Get_Cell_Info(dce_cell_data *cell, dce_host_data *host, char option);
unsigned GetSecInfo(dce_cell_data *cell, dce_host_data *host);
unsigned GetCDSSvrInfo(dce_cell_data *cell, dce_host_data *host);
unsigned Get_CommonHost_Info(dce_cell_data *cell, dce_host_data *host);
unsigned Get_DCEHost_Info(dce_cell_data *cell, dce_host_data *host);
unsigned GetMiscInfo(dce_cell_data *cell, dce_host_data *host);
unsigned GetTimeInfo(dce_cell_data *cell, dce_host_data *host);
unsigned GetDTSinfo(dce_cell_data *cell, dce_host_data *host);
unsigned GetIdmsInfo(dce_host_data *host);
unsigned GetAuditInfo(dce_host_data *host);
void GetPamInfo(dce_host_data *host);
/* The open error of .ldap_data, else 0. */
unsigned GetLdapDataInfo(dce_host_data *host);

/* Host files read while gathering; fixed paths of the host. */
#define CELLCONF_AUTOSTART_LINK "/etc/rc3.d/S15-20dce"
#define CELLCONF_CLEAN_AUTOSTART_LINK "/etc/rc3.d/S15-10dce-clean"
#define CELLCONF_DEFAULT_INIT "/etc/default/init"
#define CELLCONF_PAM_LIBRARY "/usr/lib/libpam.so.1"

#endif
