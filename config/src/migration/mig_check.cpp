// Whether a host needs and allows a migration, and the marker that carries the
// saved previous-release configuration's directory from installation to migration.
#include "cellconf/config_data.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "cellconf/startup.h"
#include "cellconf/strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// A stat that fails for whatever reason, a refused directory included, counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void set_text(char *dst, size_t size, const std::string &text) { std::snprintf(dst, size, "%s", text.c_str()); }

// Row 0 of a table names its marker: x12Array gives etc/mig.loc and dfs12Array gives
// etc/mig.loc.dfs, both under DcePath, which must be filled first.
std::string marker_path(const x12_STRUCT *table) { return std::string(DcePath) + table[0].dir + table[0].file; }

// Lines of the previous release's state that name a DFS server.
const char *const kDfsMarkers[] = {"_bakserver", "_dcebosserver", "_dfsbind",  "_dfsd", "_dmapi",
                                   "_exporter",  "_flserver",     "_ftserver", "_fxd",  "_kernel",
                                   "_repserver", "_upclient",     "_upserver"};

// -1 means the state file has not been looked at yet; afterwards 0 is no and 1 is yes.
int dfs_answer = -1; // asked once per process

} // namespace

// The owner is an address unique to each entry point. The first caller takes ownership, and a
// nested one finds DataAllocator set and changes nothing.
void AllocateDataStructs(const void *owner)
{
    if (DataAllocator)
        return; // a nested entry point shares the records
    DataAllocator = owner;
    if (!cfgdata)
        cfgdata = new ConfigData();
    if (!migdata)
        migdata = new MigrateData();
}

// A nested entry point's address does not match, so its release leaves the records alive for the
// outer one, which frees them.
void ReleaseDataStructs(const void *owner)
{
    if (owner != DataAllocator)
        return;
    delete cfgdata;
    delete migdata;
    cfgdata = nullptr;
    migdata = nullptr;
    DataAllocator = nullptr;
}

unsigned GetPaths(ConfigData *config, const char *product, x12_STRUCT *table, const char **notExistList, int mode)
{
    // This test has to come before FillDcePath, which makes DcePath non-empty and would hide that
    // this is the first call.
    if (!DcePath[0] && config)
        config->path = std::string(GetDCEPath()) + "/etc/cellconf.dat";
    FillDcePath();
    return GetBackupPath(product, table, notExistList, mode);
}

void FillDcePath()
{
    if (DcePath[0])
        return;
    set_text(DcePath, sizeof DcePath, GetDCEPath());
    size_t n = std::strlen(DcePath);
    // The slash needs one byte besides the terminator. In a 512-byte buffer a path of 510
    // characters still gets it, and one of 511 stays as it is.
    if (n + 1 < sizeof DcePath && (n == 0 || DcePath[n - 1] != '/'))
        std::strcat(DcePath, "/");
}

// Mode 2 takes the directory from MIGSAVE; other modes read it from the marker. The result is 0 or
// the number of the message that explains the failure.
unsigned GetBackupPath(const char *product, x12_STRUCT *table, const char **notExistList, int mode)
{
    // Read afresh on every call: a marker rewritten or a MIGSAVE changed since an
    // earlier entry point in this process must not be answered from the old value.
    BackupPath[0] = 0;
    if (mode == 2) {
        const char *save = std::getenv("MIGSAVE");
        if (!save || !*save) {
            PutMsg(121, "MIGSAVE", EndMsg);
            return 121;
        }
        set_text(BackupPath, sizeof BackupPath, std::string(save) + "/");
        return 0;
    }
    std::string marker = marker_path(table);
    FILE *f = std::fopen(marker.c_str(), "r");
    if (!f) {
        // A missing marker may mean that the migration is already done, which gives 1379 instead
        // of 3. The mode doubles as the action bits there, so mode 0 asks without printing 1379.
        if (errno == ENOENT) {
            unsigned r = CheckIfAlreadyMigrated(product, table, notExistList, mode);
            if (r)
                return r;
            PrintLogMsg(3, 3, marker.c_str(), EndMsg);
            return 3;
        }
        PutMsg(115, marker.c_str(), EndMsg);
        return 115;
    }
    char line[512] = "";
    // After a read error the buffer's contents are indeterminate, so it is emptied.
    if (!std::fgets(line, sizeof line, f))
        line[0] = 0;
    std::fclose(f);
    // The line end must go before the slash is added. A line that already ends in a slash gets a
    // second one, which leaves the path's meaning unchanged.
    line[std::strcspn(line, "\r\n")] = 0;
    set_text(BackupPath, sizeof BackupPath, std::string(line) + "/");
    return 0;
}

// Migrated means that no old file outside the backup is left and that each file in notExistList is
// there. One exception to either gives 0.
unsigned CheckIfAlreadyMigrated(const char *product, x12_STRUCT *table, const char **notExistList, int actionBits)
{
    for (const x12_STRUCT *e = table; e->file; ++e)
        if (e->in_backup != 1 && exists(std::string(DcePath) + e->dir + e->file))
            return 0;
    for (const char **p = notExistList; p && *p; ++p)
        if (!exists(std::string(DcePath) + *p))
            return 0;
    if (actionBits)
        PrintLogMsg(1379, actionBits, product, EndMsg);
    return 1379;
}

unsigned IsDfsConfigedInOldRelease()
{
    if (dfs_answer >= 0)
        return static_cast<unsigned>(dfs_answer);
    // Stored before the file is opened, so a state file that cannot be opened is also remembered
    // as no.
    dfs_answer = 0;
    FILE *f = std::fopen((std::string(DcePath) + "etc/setup_state").c_str(), "r");
    if (!f)
        return 0;
    while (char *line = readLine(f)) {
        bool dfs = false;
        if (!isCommentOrBlank(line))
            for (const char *m : kDfsMarkers)
                dfs = dfs || std::strstr(line, m);
        // The line is freed before the loop can break, so the matching line is released too.
        delete[] line;
        if (dfs) {
            dfs_answer = 1;
            break;
        }
    }
    std::fclose(f);
    return static_cast<unsigned>(dfs_answer);
}

// Returns 0, 1366 when a required old file is missing, or 1365 when a file of the new release is
// already there. A null adminId or password leaves the stored one alone.
unsigned CheckIfValidMigration(int mode, ConfigData *config, MigrateData *mig, const char *product, x12_STRUCT *table,
                               const char **notExistList, const char *adminId, const char *password, int *dfsFlag,
                               int actionBits)
{
    (void)config;
    (void)mig;
    if (adminId)
        set_text(AdminId, sizeof AdminId, adminId);
    if (password)
        set_text(Password, sizeof Password, password);
    std::string list;
    unsigned r = 0;
    for (x12_STRUCT *e = table; e->file; ++e) {
        if (!e->must_exist)
            continue;
        std::string path = std::string(e->in_backup ? BackupPath : DcePath) + e->dir + e->file;
        if (exists(path)) {
            // The mark stays in the caller's table, and the DFS test below relies on it for row 1.
            // Rows without must_exist are never marked here.
            e->found = 1;
        } else {
            list += path + "\n";
            r = 1366;
        }
    }
    // New files are looked for only when the old ones are complete, so the list never mixes
    // missing paths with unwanted ones.
    if (r == 0)
        for (const char **p = notExistList; p && *p; ++p) {
            std::string path = std::string(DcePath) + *p;
            if (exists(path)) {
                list += path + "\n";
                r = 1365;
            }
        }
    // In mode 0 existing new files are accepted if the old state file was found and names a DFS
    // server. The caller learns this through dfsFlag; in mode 1 the same host gets 1365.
    if (mode == 0 && r == 1365 && table[1].file && table[1].found && IsDfsConfigedInOldRelease() == 1) {
        if (dfsFlag)
            *dfsFlag = 1;
        r = 0;
    }
    if (r && actionBits)
        PrintLogMsg(static_cast<int>(r), actionBits, product, list.c_str(), EndMsg);
    return r;
}

// A result of 0 writes BackupPath to the marker and returns the outcome of that write. Any other
// result erases the marker and is handed back unchanged.
unsigned WriteBackupPathSaveFile(unsigned result, x12_STRUCT *table)
{
    std::string marker = marker_path(table);
    if (result == 0) {
        unsigned r = WriteFile(marker.c_str(), BackupPath, MSG_LOG, 1361);
        if (r == 0)
            chmod(marker.c_str(), 0644);
        return r;
    }
    EraseFile(marker.c_str(), 1, MSG_LOG);
    return result;
}

// Success removes the marker and 1369 writes it again. Any other result leaves it as it is, so a
// later run can still find the saved directory.
void ProcessBackupPathSaveFile(unsigned result, x12_STRUCT *table)
{
    std::string marker = marker_path(table);
    if (result == 0) {
        EraseFile(marker.c_str(), 1, MSG_LOG);
    } else if (result == 1369) {
        if (WriteFile(marker.c_str(), BackupPath, MSG_SCREEN | MSG_LOG, 1361) == 0)
            chmod(marker.c_str(), 0644);
    }
}

unsigned MigrateCheck(const char *programName)
{
    static const char owner = 0;
    sp.InitializeLoggingSimple(programName);
    AllocateDataStructs(&owner);
    int dfs = 0;
    unsigned r = GetPaths(cfgdata, "DCE", x12Array, x22Array, 2);
    if (r == 0)
        r = CheckIfValidMigration(0, cfgdata, migdata, "DCE", x12Array, x22Array, "", "", &dfs, MSG_LOG);
    // The DFS case writes the marker under the name in dfs12Array, etc/mig.loc.dfs. The usual
    // case, and every failure, works on etc/mig.loc.
    if (r == 0 && dfs == 1)
        r = WriteBackupPathSaveFile(0, dfs12Array);
    else
        r = WriteBackupPathSaveFile(r, x12Array);
    ReleaseDataStructs(&owner);
    return r;
}

// Zero means that the marker was read, so a migration is still waiting. 1379 means already
// migrated, while 3 and 115 report a missing or unreadable marker, so non-zero alone does not
// prove a migration.
int IsDCEAlreadyMigrated(void)
{
    static const char owner = 0;
    AllocateDataStructs(&owner);
    unsigned r = GetPaths(cfgdata, "DCE", x12Array, x22Array, 0);
    ReleaseDataStructs(&owner);
    return static_cast<int>(r);
}
