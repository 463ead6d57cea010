// The cell's side of the current configuration: the administrator, the security
// master, the initial directory server and the clock-synchronisation servers.
#include "cellconf/comp_state.h"
#include "cellconf/config_base.h"
#include "cellconf/current_config.h"
#include "cellconf/dcepath.h"
#include "cellconf/file_utils.h"
#include "cellconf/host_info.h"
#include "cellconf/host_queries.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "cellconf/security_sites.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <size_t N>
void put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// An address line's first two words: address and tag (either may be empty).
void split_words(const char *line, std::string *first, std::string *second, bool *has_second)
{
    const char *sep = " \t\r\n";
    const char *a = line + std::strspn(line, sep);
    size_t an = std::strcspn(a, sep);
    const char *b = a + an + std::strspn(a + an, sep);
    size_t bn = std::strcspn(b, sep);
    first->assign(a, an);
    second->assign(b, bn);
    *has_second = bn > 0;
}

// A TCP/IP tag: missing or empty, or beginning with "i".
bool ip_tag(const std::string &tag) { return tag.empty() || tag[0] == 'i'; }

} // namespace

unsigned Get_Cell_Info(dce_cell_data *cell, dce_host_data *host, char option)
{
    if (const char *pw = std::getenv("cell_admin_pw")) {
        put(cell->cell_admin_pw, pw);
        put(cell->cell_admin_pw2, pw);
    }
    if (ShowCell(cell) != 0)
        Warning = 1;
    // a host administered from here asks the cell through this machine's own record
    dce_host_data *asker = host;
    dce_host_data *local = nullptr;
    if (host->config_type == 2 && (local = AllocHostMem()) != nullptr) {
        put(local->dce_path, GetDCEPath());
        GetProtocolInfo(cell, local);
        GetHostName(local);
        asker = local;
    }
    if (option != 'F') {
        GetSecInfo(cell, asker);
        GetCDSSvrInfo(cell, asker);
    }
    FreeHostMem(local);
    return 0;
}

unsigned GetSecInfo(dce_cell_data *cell, dce_host_data *host)
{
    PutMsg(233, EndMsg);
    // the master's address from the members of the cell's master group
    if (cell->cell_name[0] && CanRbuildpeRun()) {
        SecBinding *list = nullptr;
        std::string group = std::string("/.../") + cell->cell_name + "/sec-v1";
        if (get_info_for_server_group(group.c_str(), &list) == 0)
            ProcessSecSvr(list, cell);
        FreeBindingList(&list);
    }
    if (cell->master_security_server_addr[0] || cell->master_security_server_netbios[0])
        gethostinfo(host, cell->master_security_server_name, cell->master_security_server_addr);
    return 0;
}

unsigned GetCDSSvrInfo(dce_cell_data *cell, dce_host_data *host)
{
    PutMsg(234, EndMsg);
    if (!host->dce_path[0])
        return 0;
    std::string path = std::string(host->dce_path) + "/var/dced/cdscache.inf";
    ConfigBase file;
    file.SetPath(path.c_str());
    if (file.openFile() == 3) {
        PutMsg(3, path.c_str(), EndMsg);
        return 0;
    }
    while (const char *line = file.GetNextLine()) {
        std::string address, tag;
        bool tagged;
        split_words(line, &address, &tag, &tagged);
        if (address.empty())
            continue;
        if (!ip_tag(tag)) {
            PutMsg(187, EndMsg);
            Warning = 1;
            continue;
        }
        // a later entry replaces an earlier one, name and address together
        put(cell->cds_server_addr, address.c_str());
        cell->cds_server_name[0] = '\0';
        gethostinfo(host, cell->cds_server_name, cell->cds_server_addr);
    }
    return 0;
}

unsigned GetDTSinfo(dce_cell_data *cell, dce_host_data *host)
{
    PutMsg(236, EndMsg);
    dce_host_data *first = cell->hosts;
    first->sync_server_name[0] = '\0';
    first->sync_server_addr[0] = '\0';
    if (!host->dce_path[0])
        return 0;
    std::string path = std::string(host->dce_path) + "/var/dced/clksynch.inf";
    FILE *in = std::fopen(path.c_str(), "re");
    if (!in) {
        PutMsg(3, path.c_str(), EndMsg);
        return 0;
    }
    bool stored = false;
    bool cut_short = false;
    while (char *line = readLine(in)) {
        std::string address, tag;
        bool tagged;
        split_words(line, &address, &tag, &tagged);
        delete[] line;
        if (!tagged) {
            cut_short = true;
            break;
        }
        if (ip_tag(tag)) {
            put(first->sync_server_addr, address.c_str());
            stored = true;
        } else {
            PutMsg(186, EndMsg);
            Warning = 1;
        }
    }
    // a line without a tag ends the reading early, also when it is the file's last line:
    // the entries meant after it, if any, were not read
    std::fclose(in);
    if (cut_short)
        PutMsg(0, path.c_str(), EndMsg);
    if (stored)
        gethostinfo(host, first->sync_server_name, first->sync_server_addr);
    return 0;
}

unsigned GetTimeInfo(dce_cell_data *, dce_host_data *host)
{
    if (configed_dts(host) && (host->time_host_name[0] || host->time_host_addr[0])) {
        char name[256], address[16];
        put(name, host->time_host_name);
        put(address, host->time_host_addr);
        if (gethostinfo(host, name, address) == 0) {
            put(host->time_host_name, name);
            put(host->time_host_addr, address);
        }
    }
    return 0;
}
