// Carrying a host configured by the previous release over to this one: the check at
// installation time (upgradecheck), the migration itself, and the log switches and
// API log of the migration command. The state below is one set per process.
#pragma once

#include "cellconf/records.h"

#include <stdint.h>
#include <wchar.h>

class ConfigData;

// What the migration command hands over besides the cell record.
struct dcemig_data {
    int32_t *autostart;
    char *admin_id;
    char *password;
};

// One file the migration checks, renames or erases.
struct x12_STRUCT {
    const char *dir;
    const char *file;
    int32_t in_backup;
    int16_t must_exist;
    const char *rename_to;
    int32_t rename_in_backup;
    int16_t found;
};

// One component of the previous release, as its setup_state described it.
struct COMPONENT {
    int16_t found = 0;
    int32_t partial = 0;
    const char *label = "";
    const char *daemon = "";
    const char *variant_1 = "";
    const char *variant_2 = "";
    char *old_args = nullptr; // heap (malloc); owned by the record
    int16_t no_args = 0;
};

class MigrateData {
  public:
    MigrateData();
    ~MigrateData();
    MigrateData(const MigrateData &) = delete;
    MigrateData &operator=(const MigrateData &) = delete;

    void DumpInfo();

    COMPONENT sec_srv, sec_rep, dts_cl, sec_cl, cds_cl, rpc, gda, cds_srv, dts_srv, audit, dceunixd, pwdstr, nsswitch,
        pam, nsid;
    int32_t cds_server_kind = 0;
    int32_t dts_server_kind = 0;
    char cell_name[255];
    char host_name[256];
    char sec_srv_name[256];
    char cds_srv_name[256];
    char sec_srv_ip[16];
    char cds_srv_ip[16];
    char time_provider_name[256];
    char cds_cache_ip[256];
    char pwdstr_principal[256];
    int16_t wrap_audit_trail = 0;
    int16_t protseq_bits = 0;
    int32_t dts_role = 2;
    int32_t time_type = 0;
    int16_t dumped = 0;
};

extern "C" {
extern char DcePath[512];
extern char BackupPath[512];
extern ConfigData *cfgdata;
extern MigrateData *migdata;
extern const void *DataAllocator;
extern dce_cell_data *cell_cb;
extern char AdminId[256];
extern char Password[512];
extern int32_t AutostartFlag;
extern dcemig_data mig_cl_data;
extern char EntryName[50];
extern int16_t display_enabled;
extern int16_t extra_log_enabled;
extern int16_t trace_enabled;
extern int16_t trace_enhanced;

extern x12_STRUCT x12Array[3];
extern x12_STRUCT dfs12Array[3];
extern const char *x22Array[3];

// 0 migration needed and possible (marker written), 121 MIGSAVE unset, 1366 no
// setup_state, 1365 the new files exist already, 104 the marker not written.
unsigned MigrateCheck(const char *programName);
int MigrateDce(dce_cell_data *cell, const char *adminId, const char *password);
int IsDCEAlreadyMigrated(void);
int MigrateSkyhold(void);
}

dcemig_data *GetCmdLineDataStr();
void AllocateDataStructs(const void *owner);
void ReleaseDataStructs(const void *owner);
unsigned GetPaths(ConfigData *config, const char *product, x12_STRUCT *table, const char **notExistList, int mode);
unsigned GetBackupPath(const char *product, x12_STRUCT *table, const char **notExistList, int mode);
unsigned CheckIfAlreadyMigrated(const char *product, x12_STRUCT *table, const char **notExistList, int actionBits);
unsigned CheckIfValidMigration(int mode, ConfigData *config, MigrateData *mig, const char *product, x12_STRUCT *table,
                               const char **notExistList, const char *adminId, const char *password, int *dfsFlag,
                               int actionBits);
unsigned WriteBackupPathSaveFile(unsigned result, x12_STRUCT *table);
void ProcessBackupPathSaveFile(unsigned result, x12_STRUCT *table);
unsigned RenameOrEraseOldFiles(MigrateData *mig, x12_STRUCT *table, x12_STRUCT *dfsTable);
int RenameMigFile(int index, const char *oldPath, x12_STRUCT *table, x12_STRUCT *dfsTable, int useDfsTable);
unsigned SetCfgdataDefaults();
void PutCellDataDefaultsInCfgdata(ConfigData *config, dce_cell_data *cell);
unsigned GetConfigType(int *type, ConfigData *config);
unsigned Get12ConfigInfo(int type, ConfigData *config, MigrateData *mig);
unsigned QueryForMissingInfo(int type, ConfigData *config, MigrateData *mig);
unsigned DetermineIfSecuritySrvIsMaster(MigrateData *mig);
unsigned CheckForAnyDaemonRunning();
void DisplayIntercellMsgIfMasterSecSrv(MigrateData *mig);
char *msgcat(const char *first, const char *second);
unsigned IsDfsConfigedInOldRelease();

// The steps between reading the marker and renaming the old files.
void GetProtseqsInfo(MigrateData *mig);
unsigned GetSetupStateInfo(ConfigData *config, MigrateData *mig);
void ProcessComponent(char *line, COMPONENT *component);
int16_t CheckForArg(const char *argsText, const char *arg);
int16_t RemoveArg(char **argsText, const char *arg);
unsigned CheckIfPamConfigured(ConfigData *config, MigrateData *mig);
unsigned WriteProtseqsFile(MigrateData *mig);
unsigned RunDcedInit();
unsigned BuildNewConfigFiles(int type);

// At the migration command's disposal besides MigrateDce.
// Raises the registry's version on a security server, logged in as the cell
// administrator (the password goes to the login command's standard input): 0, the
// login's exit code (message 309), 1368 when the update fails, or the logoff's result.
unsigned ModifySecdRegistry(MigrateData *mig, const char *adminId, const char *password);
// Marks the integrated login daemon found when /etc/security/login.cfg names its
// program in the DCE stanza. Always 0.
unsigned GetLoginCfgInfo(ConfigData *config, MigrateData *mig);
// *out becomes a malloc'ed copy of what follows the first key in text, when that holds
// a word; otherwise *out is left as it was.
void GetArgs(const char *text, const char *key, char **out);
// Removes the integrated login daemon's record from /etc/inittab: 0, or 104.
unsigned RemoveDceunixdFromInittab(ConfigData *config, MigrateData *mig);

// Fills DcePath (with its trailing '/') from the installation when it is still empty.
void FillDcePath();

// The web servers configured for single sign-on (web/etc/servers): each entry line is
// "<name> secure|admin <kind> <data_subdir> <server_root>". Out-texts are malloc'ed
// (the caller frees them); a null out-pointer is skipped.
unsigned CheckServerEntryFormat(const char *fileName, const char *line, char **name, char **role, char **kind,
                                char **subdir, char **root, int report);
unsigned CheckServerEntryFormat(const char *line, int report);
unsigned RepairOldSkyholdServersFile();
// mode 1 migrates every server, mode 2 only checks and writes or erases the marker.
unsigned ProcessSkyholdServersFile(int mode);
unsigned CheckSkyholdServer(const char *name, const char *root, const char *subdir, const char *kind);
unsigned ProcessSkyholdServer(const char *name, const char *root, const char *subdir, const char *kind);
unsigned UpdateSkyholdServerObjConf(const char *name, const char *serverDir, const char *subdir, int *updated);
unsigned UpdateSkyholdServerStopScript(const char *name, const char *serverDir, const char *subdir, int *updated);
unsigned RestartSkyholdServer(const char *name, const char *serverDir);
void StopOldSkyholdDaemons(const char *serverDir);
int CheckMagnusSecuritySetting(const char *serverDir);
// Replaces every occurrence of find in *text (malloc'ed; may be reallocated): 1, or 0
// when find does not occur.
int WcsSubString(wchar_t **text, const wchar_t *find, const wchar_t *replace);

// The API log of the migration command: type 1 an API call's result (status 0 is not
// logged), 2 a detail line (only while tracing), 4 a trace line.
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1, uint32_t n2);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, const char *text1,
                 uint32_t n1, uint32_t n2, uint32_t n3);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2,
                 uint32_t n3);
void mig_api_log(uint32_t type, uint32_t status, const char *apiText, const char *format, uint32_t n1, uint32_t n2,
                 uint32_t n3, uint32_t n4, uint32_t n5);
void mig_api_trace(const char *text);
// The variadic arguments end with MigApiEnd.
void mig_api_log_worker(uint32_t type, uint32_t status, uint32_t room, const char *apiText, const char *format, ...);
extern const char *const MigApiEnd;
