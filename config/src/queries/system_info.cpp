// The host's installation, installed programs and dced: what the gathering and the
// probes fill in before they judge a host.
#include "cellconf/system_info.h"
#include "cellconf/comp_state.h"
#include "cellconf/config_base.h"
#include "cellconf/daemon_control.h"
#include "cellconf/daemon_probes.h"
#include "cellconf/dcepath.h"
#include "cellconf/dfs_hooks.h"
#include "cellconf/host_queries.h"
#include "cellconf/host_resolver.h"
#include "cellconf/host_info.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Finds out what is installed on a host and whether its dced is running, starting it if need be.
// The table ties program files to component bits, and the installation scan adds the bits of each
// file it finds below dce_path. GetInitialInfo has to run first, because that scan and the dced
// path are both built on dce_path. A start that failed or was not permitted is remembered for the
// whole process, and further starts are skipped until reset_DCED_wont_start clears the mark.
const FileMask fileMaskTable[] = {
    {"bin/cdsadv", COMP_BIT_CDS_CL, "cds"},
    {"bin/dtsd", COMP_BIT_DTS_CLIENT | COMP_BIT_DTS_LOCAL | COMP_BIT_DTS_GLOBAL, "dts"},
    {"bin/dced", COMP_BIT_SEC_CL, "rpc"},
    {"bin/secd", COMP_BIT_SEC_SVR | COMP_BIT_SEC_REP, "security server"},
    {"bin/pwd_strengthd", COMP_BIT_PW_STRENGTH_SVR, "security server"},
    {"bin/auditd", COMP_BIT_SEC_AUDIT, "security server"},
    {"bin/cdsd", COMP_BIT_CDS_SVR | COMP_BIT_CDS_SECOND, "cds server"},
    {"bin/gdad", COMP_BIT_GDA_SVR, "cds server"},
    {"bin/emsd", COMP_BIT_EMS, "ems"},
    {"bin/cdsclerk", COMP_BIT_SLIM_CLIENT, "cds"},
    {"bin/cellmibd", COMP_BIT_SNMP, "snmp"},
    {"bin/dceunixd", COMP_BIT_DCEUNIXD, "integrated login"},
    {"bin/dced", COMP_BIT_RPC, "rpc"},
    {"bin/certmapd", COMP_BIT_IDMS, "public-key login"},
    {"bin/nsid", COMP_BIT_NSID, "name service"},
    {"bin/nsscelld", COMP_BIT_NSSWITCH, "name service switch"},
    {"bin/pam", COMP_BIT_PAM, "pam"},
    {nullptr, 0, nullptr},
};

namespace {

// dced_up probes before it looks at this flag, so a dced that was started by other means is still
// seen.
std::atomic<int> dced_wont_start{0};

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The arguments cfgarg.dat holds for dced, or "-b" when it holds none.
std::string dced_arguments()
{
    ConfigArg args;
    char *value = nullptr;
    std::string out = "-b";
    if (args.GetItem("dced", &value) == 0 && value && *value)
        out = value;
    // The value is released whether or not it was used; it starts as null, so nothing happens when
    // GetItem supplied none.
    delete[] value;
    return out;
}

// Probes (and, as root, starts) dced of `host`.
int dced_up(dce_host_data *host)
{
    // The rpc state must already be filled in: a record without components, or with rpc not
    // configured, gives 0 without a probe.
    if (!host->components || host->components->rpc.state != COMP_CONFIGURED)
        return 0;
    std::string program = std::string(host->dce_path) + "/bin/dced";
    // Starting from absent means that a probe which leaves the state alone counts as no dced.
    int state = DAEMON_ABSENT;
    CheckDaemon(program.c_str(), &state);
    if (state != DAEMON_ABSENT)
        return 1;
    if (dced_wont_start) {
        PrintLogMsg(192, MSG_LOG, EndMsg);
        return 0;
    }
    // Only root may start dced. The flag is set here too, so later calls write message 192 through
    // PrintLogMsg instead of PutMsg.
    if (!isRoot()) {
        PutMsg(192, EndMsg);
        dced_wont_start = 1;
        return 0;
    }
    if (StartDaemon(program.c_str(), dced_arguments().c_str(), "> /dev/null 2>&1", 1) != 0) {
        dced_wont_start = 1;
        PutMsg(192, EndMsg);
        return 0;
    }
    return 1;
}

} // namespace

unsigned GetInitialInfo(dce_cell_data *cell, dce_host_data *host)
{
    copy_text(host->dce_path, sizeof host->dce_path, GetDCEPath());
    GetProtocolInfo(cell, host);
    return 0;
}

// Bits are only added to *mask, so the caller sets its starting value. DFS is checked before the
// test for an empty dce_path and can be reported even without one.
unsigned GetInstalledInfoWorker(const FileMask *table, dce_host_data *host, uint32_t *mask)
{
    if (IsDfsInstalled(host->dce_path))
        *mask |= COMP_BIT_DFS;
    if (!host->dce_path[0])
        return 0;
    // Rows are independent of each other: bin/dced stands in two of them, and its presence sets
    // the bits of both. The row with a null file ends the table.
    for (const FileMask *row = table; row->file; ++row) {
        // An empty name would leave just the installation directory as the path, and its existence
        // would set the row's bits.
        if (!*row->file)
            continue;
        std::string path = std::string(host->dce_path) + "/" + row->file;
        // This asks only whether the file exists, not whether it can be run.
        if (access(path.c_str(), F_OK) == 0)
            *mask |= row->bits;
    }
    return 0;
}

unsigned Get_Installed_Info(dce_host_data *host, uint32_t *mask)
{
    PutMsg(243, EndMsg);
    return GetInstalledInfoWorker(fileMaskTable, host, mask);
}

int SystemUp(dce_cell_data *cell)
{
    if (!cell || !cell->hosts)
        return 0;
    dce_host_data *host = cell->hosts;
    if (host->config_type != 2)
        return dced_up(host);
    // a host administered from elsewhere: ask about this machine instead
    dce_cell_data *local = AllocCellStruct();
    if (!local)
        return 0;
    local->hosts->config_type = 1;
    // dced_up reads dce_path and the rpc state, so the fresh record has to be filled in before the
    // probe.
    GetInitialInfo(local, local->hosts);
    get_comp_state(local->hosts);
    int up = dced_up(local->hosts);
    FreeCellStruct(local);
    return up;
}

int DCED_start_failed(void) { return dced_wont_start; }

void reset_DCED_wont_start(void) { dced_wont_start = 0; }

// The test runs once per process and later calls return the stored answer; call_once makes threads
// that arrive together wait for it.
int ip_sockets_supported(void)
{
    static std::once_flag checked;
    static int supported = 0;
    std::call_once(checked, [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // The port stays 0, so the system picks a free one and bind cannot fail because some port
        // is taken.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        supported = bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 ? 1 : 0;
        close(fd);
    });
    return supported;
}

// The address is looked up in reverse and the name found joins the cell's adapter list. The result
// is 0 even when the lookup fails; message 113 is then the only sign.
int AddSecMasterAliases(dce_cell_data *cell)
{
    std::string official;
    if (CurrentHostResolver().NameOf(cell->master_security_server_addr, &official))
        InsertIPinfoInList(official.c_str(), cell->master_security_server_addr, &cell->cell_adapters);
    else
        PutMsg(113, "gethostbyaddr()", -1, 0, EndMsg);
    return 0;
}
