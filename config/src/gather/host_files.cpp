// The host's side of the current configuration: autostart links, component states,
// public-key login, audit wrapping, PAM and the daemons' arguments.
#include "cellconf/comp_state.h"
#include "cellconf/config_base.h"
#include "cellconf/config_data.h"
#include "cellconf/current_config.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "cellconf/system_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the name itself through lstat, so a link still counts when its target is gone, while a
// plain file of the same name does not.
bool is_symlink(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, unlike is_symlink: a link with no target counts as absent.
bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Copies up to the first CR or LF. N comes from the array itself, so an overlong line is cut to N
// - 1 bytes and still terminated.
template <size_t N>
void put_line(char (&field)[N], const char *line)
{
    std::snprintf(field, N, "%.*s", static_cast<int>(std::strcspn(line, "\r\n")), line);
}

} // namespace

// The flags are raised but never cleared here, so a missing link leaves whatever value host
// already held.
unsigned GetMiscInfo(dce_cell_data *, dce_host_data *host)
{
    PutMsg(235, EndMsg);
    if (is_symlink(CELLCONF_AUTOSTART_LINK))
        host->autostart = 1;
    if (is_symlink(CELLCONF_CLEAN_AUTOSTART_LINK))
        host->clean_autostart = 1;
    return 0;
}

// For config_type 2 the component states are read only after SystemUp succeeds. For the others
// they are read first, and a failure there leaves can_query as it was. Get_DCEHost_Info reads
// can_query, so this has to run before it.
unsigned Get_CommonHost_Info(dce_cell_data *cell, dce_host_data *host)
{
    if (host->config_type != 2) {
        GetMiscInfo(cell, host);
        unsigned rc = get_comp_state(host);
        if (rc == 0)
            can_query = SystemUp(cell);
        return rc;
    }
    can_query = SystemUp(cell);
    return can_query ? get_comp_state(host) : 0;
}

// Stops at the first step that returns nonzero, leaving the later fields of host unfilled.
unsigned Get_DCEHost_Info(dce_cell_data *cell, dce_host_data *host)
{
    bool admin = host->config_type == 2;
    if (!admin)
        if (unsigned rc = GetPassStrnInfo(cell, host))
            return rc;
    if (can_query)
        if (unsigned rc = GetSyncStrnCellwideList(cell, host))
            return rc;
    if (admin)
        return 0;
    if (unsigned rc = GetDTSinfo(cell, host))
        return rc;
    if (unsigned rc = GetIdmsInfo(host))
        return rc;
    if (unsigned rc = GetAuditInfo(host))
        return rc;
    GetPamInfo(host);
    GetLdapDataInfo(host);
    return GetDceArgs(host);
}

unsigned GetIdmsInfo(dce_host_data *host)
{
    std::string path = std::string(GetDCEPath()) + "/var/security/pkc_data/.pkc_data";
    FILE *in = std::fopen(path.c_str(), "re");
    if (!in) {
        PutMsg(4, path.c_str(), EndMsg);
        return 0;
    }
    // Opening the file is what decides this flag; it stays set even when fewer than three lines
    // follow.
    host->certificate_based_login = 1;
    char *lines[3] = {};
    int count = 0;
    // count grows only after a successful read, so it equals the number of usable entries in
    // lines.
    while (count < 3 && (lines[count] = readLine(in)) != nullptr)
        ++count;
    std::fclose(in);
    if (count > 0)
        put_line(host->kdc_ini_file, lines[0]);
    if (count > 1)
        put_line(host->kdc_profile, lines[1]);
    if (count > 2)
        put_line(host->kdc_passphrase, lines[2]);
    for (char *&l : lines) {
        if (l)
            explicit_bzero(l, std::strlen(l)); // the passphrase line
        delete[] l;
    }
    if (count < 3)
        PutMsg(254, path.c_str(), EndMsg);
    return 0;
}

unsigned GetAuditInfo(dce_host_data *host)
{
    ConfigBase init;
    init.SetPath(CELLCONF_DEFAULT_INIT);
    char *text = nullptr;
    // A failed read is not an error for the caller: wrap_audit_trail keeps its value and the
    // result is still 0.
    if (init.read(&text) == 0 && text &&
        (std::strstr(text, "DCEAUDITWRAP=") || std::strstr(text, "DCEAUDITTRAILWRAP=")))
        host->wrap_audit_trail = 1;
    delete[] text;
    return 0;
}

void GetPamInfo(dce_host_data *host) { host->pam_installed = exists(CELLCONF_PAM_LIBRARY) ? 1 : 0; }
