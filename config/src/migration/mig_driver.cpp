// The migration itself: from the marker and the previous release's state to this
// release's configuration files, then the old files renamed and the marker gone.
#include "cellconf/config_data.h"
#include "cellconf/current_config.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/file_utils.h"
#include "cellconf/host_info.h"
#include "cellconf/messages.h"
#include "cellconf/migration.h"
#include "common/strings.h"

#include <dce/dce_cf.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// Fixed-width fields take what fits, always ended.
void put(char *dst, size_t size, std::string_view src)
{
    // The size must be at least 1, or size - 1 wraps round. With size 4, "abcdef" is stored as
    // "abc" and its terminator.
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// A null or empty source keeps what the field already holds.
void copy_text(char *dst, size_t size, const char *src)
{
    if (src && *src)
        put(dst, size, src);
}

void copy_upper(char *dst, size_t size, const char *src)
{
    if (!src || !*src)
        return;
    put(dst, size, src);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char above 127 would give.
    for (char *p = dst; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

std::string trim_right(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The length is compared first, since the subtraction would wrap for a tail longer than the
    // string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// A running daemon gives 1377 even if the probe also returned an error; only without one does the
// probe's own result count.
unsigned CheckForAnyDaemonRunning()
{
    int any = 0;
    unsigned r = AnyDaemonRunning(&any, 0, 1);
    if (any) {
        PutMsg(1377, EndMsg);
        PutMsg(1378, EndMsg);
        PutMsg(15, EndMsg);
        return 1377;
    }
    return r;
}

// Empty texts leave the record's fields alone, but numbers are copied whatever their value, zero
// included. Only the first host in the cell's list is used.
void PutCellDataDefaultsInCfgdata(ConfigData *config, dce_cell_data *cell)
{
    if (!config || !cell)
        return;
    copy_text(config->cell_admin, sizeof config->cell_admin, cell->cell_administrator);
    config->max_unix_id = cell->max_unix_id;
    config->min_princ_id = cell->min_principal_unix_id;
    config->min_group_id = cell->min_group_unix_id;
    config->min_org_id = cell->min_organization_unix_id;
    config->cell_admin_unix_id = cell->cell_admin_unix_id;
    copy_text(config->master_sec_svr_ip, sizeof config->master_sec_svr_ip, cell->master_security_server_addr);
    copy_upper(config->master_netbios, sizeof config->master_netbios, cell->master_security_server_netbios);
    dce_host_data *host = cell->hosts;
    if (!host)
        return;
    copy_text(config->lan_profile, sizeof config->lan_profile, host->lan_profile);
    copy_text(config->time_host_name, sizeof config->time_host_name, host->time_host_name);
    copy_text(config->time_host_addr, sizeof config->time_host_addr, host->time_host_addr);
    copy_upper(config->time_host_netbios, sizeof config->time_host_netbios, host->time_host_netbios);
    config->time_host_flag = static_cast<unsigned char>(host->time_host_flag);
    config->courier_role = static_cast<unsigned char>(host->role);
    config->sync_clocks = static_cast<uint16_t>(host->sync_clock);
    copy_text(config->sec_server_name, sizeof config->sec_server_name, host->sec_svr_name);
    copy_text(config->clr_house, sizeof config->clr_house, host->clearinghouse);
    copy_text(config->timehost, sizeof config->timehost, host->sync_server_name);
    copy_upper(config->timehost_netbios, sizeof config->timehost_netbios, host->sync_server_netbios);
    config->autostart = static_cast<uint16_t>(host->autostart);
    config->autostart_2 = static_cast<uint16_t>(host->autostart_2);
    config->proxy = static_cast<uint16_t>(host->proxy);
}

unsigned SetCfgdataDefaults()
{
    PutMsg(1362, "3.2", EndMsg);
    dce_cell_data *cell = AllocCellStruct();
    if (!cell)
        return 0;
    unsigned r = get_current_config(cell, 'O', 'A', nullptr);
    if (r == 0)
        PutCellDataDefaultsInCfgdata(cfgdata, cell);
    // The cell is only a carrier: its texts were copied into cfgdata, so it can be freed whether
    // or not the query succeeded.
    FreeCellStruct(cell);
    return r;
}

unsigned GetConfigType(int *type, ConfigData *config)
{
    (void)config;
    if (type)
        *type = 1;
    return 0;
}

// Turns the security server's record into a replica's when the first line of pe_site names none of
// this host's addresses. Whenever that cannot be established, the record stays a master's.
unsigned DetermineIfSecuritySrvIsMaster(MigrateData *mig)
{
    dce_host_data *host = cell_cb ? cell_cb->hosts : nullptr;
    bool know_addresses = false;
    if (host) {
        host->protocols = static_cast<uint16_t>(mig->protseq_bits);
        char name[256] = "", address[16] = "";
        gethostinfo(host, name, address);
        // One adapter with an address is enough; the list is walked only after gethostinfo has run
        // on the host.
        for (const _adapter_info *a = host->adapters; a; a = a->next)
            know_addresses = know_addresses || a->tcpip_addr[0];
    }
    std::string pe_site = std::string(DcePath) + "etc/security/pe_site";
    FILE *f = std::fopen(pe_site.c_str(), "r");
    if (!f) {
        struct stat st;
        // The open failed, so stat tells a file that is there but cannot be read, 115, from one
        // that is absent.
        if (stat(pe_site.c_str(), &st) == 0) {
            PutMsg(115, pe_site.c_str(), EndMsg);
            return 115;
        }
        PutMsg(3, pe_site.c_str(), EndMsg);
        return 0; // no site file: the master stays
    }
    char buf[1001] = "";
    if (!std::fgets(buf, sizeof buf, f))
        buf[0] = 0;
    std::fclose(f);
    // Without the host's own addresses nothing shows it is not the master: it stays one.
    if (!know_addresses)
        return 0;
    std::string line = trim_right(buf);
    // The host cannot be null here, because know_addresses is set only inside the branch that
    // tested it.
    for (const _adapter_info *a = host->adapters; a; a = a->next) {
        std::string addr = a->tcpip_addr;
        if (addr.empty())
            continue;
        // The colon in front and the space, "[]" or line end behind make the match cover a whole
        // address. Without them an address ending in .1 would also match one ending in .12.
        if (line.find(":" + addr + " ") != std::string::npos || line.find(":" + addr + "[]") != std::string::npos ||
            ends_with(line, ":" + addr))
            return 0;
    }
    // A replica: the security server's state and arguments move over.
    mig->sec_srv.found = 0;
    mig->sec_rep.found = 1;
    mig->sec_rep.partial = mig->sec_srv.partial;
    // The replica's old arguments are freed before they are replaced, and the server's pointer is
    // cleared below, so the text keeps a single owner.
    std::free(mig->sec_rep.old_args);
    mig->sec_rep.old_args = mig->sec_srv.old_args;
    mig->sec_srv.old_args = nullptr;
    return 0;
}

// Fills what the previous release's files left blank. The value returned is the DCE status of the
// name queries, not a message number, and it becomes the migration's result.
unsigned QueryForMissingInfo(int type, ConfigData *config, MigrateData *mig)
{
    (void)type;
    // The flag can only switch autostart on; when it is zero, the value already in config stands.
    if (*mig_cl_data.autostart)
        config->autostart = 1;
    unsigned32 st = 0;
    if (!mig->cell_name[0]) {
        char *name = nullptr;
        dce_cf_get_cell_name(&name, &st);
        if (st) {
            PutMsg(13, EndMsg);
            PutMsg(1376, "dce_cf_get_cell_name", static_cast<long>(st), EndMsg);
        } else {
            std::snprintf(mig->cell_name, sizeof mig->cell_name, "%s", name ? name : "");
            std::free(name);
        }
    }
    // Skipped when the cell name query failed, so that its status is not overwritten by a
    // successful host query.
    if (!st && !mig->host_name[0]) {
        char *name = nullptr;
        dce_cf_get_host_name(&name, &st);
        if (st) {
            PrintLogMsg(196, MSG_SCREEN | MSG_LOG, EndMsg);
            PutMsg(1376, "dce_cf_get_host_name", static_cast<long>(st), EndMsg);
        } else {
            std::snprintf(mig->host_name, sizeof mig->host_name, "%s", name ? name : "");
            std::free(name);
        }
    }
    // The two records number the roles differently: 1 stays 1, 0 becomes 2 and 2 becomes 0. Any
    // other value leaves dts_role as it was.
    switch (config->courier_role) {
    case 1:
        mig->dts_role = 1;
        break;
    case 0:
        mig->dts_role = 2;
        break;
    case 2:
        mig->dts_role = 0;
        break;
    default:
        break;
    }
    if (config->time_host_flag <= 2)
        mig->time_type = config->time_host_flag;
    // Only a host with a security server has a master or replica question to settle.
    if (mig->sec_srv.found)
        DetermineIfSecuritySrvIsMaster(mig);
    return st;
}

// QueryForMissingInfo must come last, because it asks only for names that are still blank and acts
// on the sec_srv.found mark.
unsigned Get12ConfigInfo(int type, ConfigData *config, MigrateData *mig)
{
    GetProtseqsInfo(mig);
    unsigned r = GetSetupStateInfo(config, mig);
    if (r == 0)
        r = CheckIfPamConfigured(config, mig);
    if (r == 0)
        r = QueryForMissingInfo(type, config, mig);
    return r;
}

int RenameMigFile(int index, const char *oldPath, x12_STRUCT *table, x12_STRUCT *dfsTable, int useDfsTable)
{
    // Rows 0 and 1 can take their new name from the DFS table. For setup_state that gives
    // etc/setup_state.prev, where x12Array itself would give etc/setup_state.dfs.
    const x12_STRUCT &e = (useDfsTable && dfsTable && (index == 0 || index == 1)) ? dfsTable[index] : table[index];
    std::string target = std::string(e.rename_in_backup ? BackupPath : DcePath) + e.rename_to;
    EraseFile(target.c_str(), 1, 0);
    // A rename cannot cross file systems, so oldPath and the target have to be on the same one. A
    // failure is logged as 106 and returned.
    int rc = std::rename(oldPath, target.c_str());
    PrintLogMsg(rc == 0 ? 105 : 106, MSG_LOG, oldPath, target.c_str(), EndMsg);
    return rc;
}

// Rows with a rename_to are renamed and the others erased. A failed rename does not stop the loop
// or change the result, which is always 0.
unsigned RenameOrEraseOldFiles(MigrateData *mig, x12_STRUCT *table, x12_STRUCT *dfsTable)
{
    (void)mig;
    for (int i = 0; table[i].file; ++i) {
        std::string old = std::string(table[i].in_backup ? BackupPath : DcePath) + table[i].dir + table[i].file;
        if (table[i].rename_to)
            RenameMigFile(i, old.c_str(), table, dfsTable, dfsTable != nullptr);
        else
            EraseFile(old.c_str(), 1, MSG_LOG);
    }
    return 0;
}

// A null part counts as empty. The caller owns the joined text and releases it with delete[].
char *msgcat(const char *first, const char *second)
{
    return dcehost::heap_copy(std::string(first ? first : "") + (second ? second : ""));
}

void DisplayIntercellMsgIfMasterSecSrv(MigrateData *mig)
{
    if (!mig->sec_srv.found)
        return;
    // Each number stands for itself and the next, so 1384 is joined with 1385, and 1386 with 1387,
    // each pair printed as one text.
    for (int pair : {1384, 1386}) {
        char *a = cfg_sprintf(pair, EndMsg);
        char *b = cfg_sprintf(pair + 1, EndMsg);
        char *both = msgcat(a, b);
        PrintAndLog(both, MSG_SCREEN | MSG_LOG);
        delete[] both;
        cfg_free_msg(a);
        cfg_free_msg(b);
    }
}

// Each step runs only while r is 0, so the first failure skips the remaining work but still
// reaches the marker handling and the cleanup at the end.
extern "C" int MigrateDce(dce_cell_data *cell, const char *adminId, const char *password)
{
    static const char owner = 0;
    PutMsg(1380, "DCE", EndMsg);
    cell_cb = cell;
    AllocateDataStructs(&owner);
    int type = 1;
    unsigned r = GetPaths(cfgdata, "DCE", x12Array, x22Array, 3);
    // Running daemons are ruled out before any configuration is read or written.
    if (r == 0)
        r = CheckForAnyDaemonRunning();
    // Mode 1 allows no DFS exception, so a file of the new release that is already there ends the
    // migration with 1365. This call also stores the administrator's name and password.
    if (r == 0)
        r = CheckIfValidMigration(1, cfgdata, migdata, "DCE", x12Array, x22Array, adminId, password, nullptr,
                                  MSG_SCREEN | MSG_LOG);
    if (r == 0)
        r = SetCfgdataDefaults();
    if (r == 0) {
        PutMsg(1364, EndMsg);
        GetConfigType(&type, cfgdata);
        r = Get12ConfigInfo(type, cfgdata, migdata);
    }
    // Runs after a failure too, so the dump shows what had been gathered up to that point.
    migdata->DumpInfo();
    if (r == 0)
        r = WriteProtseqsFile(migdata);
    if (r == 0)
        r = RunDcedInit();
    if (r == 0)
        r = BuildNewConfigFiles(type);
    // The old files are touched only after the new ones have been built; a failed build therefore
    // leaves the previous state in place for another attempt.
    if (r == 0)
        r = RenameOrEraseOldFiles(migdata, x12Array, dfs12Array);
    if (r == 0)
        DisplayIntercellMsgIfMasterSecSrv(migdata);
    ProcessBackupPathSaveFile(r, x12Array);
    ReleaseDataStructs(&owner);
    // the administrator's password is needed no longer than the migration
    explicit_bzero(Password, sizeof Password);
    // Finding the host already migrated counts as success for the caller.
    return r == 1379 ? 0 : static_cast<int>(r);
}
