// The migration's per-process state: paths, the records being built, what the
// migration command handed over and the log switches.
#include "cellconf/config_data.h"
#include "cellconf/migration.h"

extern "C" {
// Empty until FillDcePath has run; relative names are then appended directly, relying on its
// closing slash.
char DcePath[512];
char BackupPath[512];
ConfigData *cfgdata = nullptr;
MigrateData *migdata = nullptr;
// Null while no entry point holds the records.
const void *DataAllocator = nullptr;
dce_cell_data *cell_cb = nullptr;
char AdminId[256];
char Password[512];
int32_t AutostartFlag = 0;
// Holds pointers to the three variables above, so a value set through it is seen in them as well.
dcemig_data mig_cl_data = {&AutostartFlag, AdminId, Password};
char EntryName[50];
int16_t display_enabled = 1;
int16_t extra_log_enabled = 1;
int16_t trace_enabled = 1;
int16_t trace_enhanced = 0;

// Loops stop at the row with a null file name, so it must stay last.
x12_STRUCT x12Array[3] = {
    {"etc/", "mig.loc", 0, 0, "etc/mig.loc.dfs", 0, 0},
    {"etc/", "setup_state", 0, 1, "etc/setup_state.dfs", 0, 0},
    {nullptr, nullptr, 0, 0, nullptr, 0, 0},
};
x12_STRUCT dfs12Array[3] = {
    {"etc/", "mig.loc.dfs", 0, 1, "etc/mig.loc.prev", 0, 0},
    {"etc/", "setup_state.dfs", 0, 1, "etc/setup_state.prev", 0, 0},
    {nullptr, nullptr, 0, 0, nullptr, 0, 0},
};
const char *x22Array[3] = {"etc/cellconf.dat", "etc/cfg.dat", nullptr};
}

dcemig_data *GetCmdLineDataStr() { return &mig_cl_data; }
