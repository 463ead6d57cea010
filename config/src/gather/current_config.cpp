// get_current_config: the steps of each gathering mode, for the local host or one
// administered from here.
#include "cellconf/comp_state.h"
#include "cellconf/config_data.h"
#include "cellconf/current_config.h"
#include "cellconf/data_hose.h"
#include "cellconf/host_queries.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "cellconf/system_info.h"

#include <dce/dce_cf.h>

#include <cstdio>
#include <cstring>
#include <string>

// Fills a cell record and its first host in the steps that a mode letter selects.
// get_current_config decides whether the host is the local one, puts the records into a Run and
// lets mode() call the steps, several of which do nothing for the wrong kind of host. A step that
// fails outright ends the run with its number, while lesser troubles raise the shared Warning
// flag, which is cleared at the start and turned into messages at the end.
int Warning = 0;
int can_query = 0;

namespace {

// The local DCE host name without "hosts/"; false when the runtime cannot tell.
bool local_host_name(std::string *name)
{
    char *text = nullptr;
    unsigned32 status = 0;
    dce_cf_get_host_name(&text, &status);
    bool known = status == 0 && text;
    // Skips the six characters of "hosts/" without comparing them: "hosts/alpha" becomes "alpha".
    // A shorter text gives an empty name that still counts as known.
    if (known)
        *name = std::strlen(text) >= 6 ? text + 6 : "";
    cfg_dce_free(text);
    return known;
}

// The steps of one gathering run; a step's failure ends the run with its number.
struct Run {
    dce_cell_data *cell;
    dce_host_data *host;
    bool local;
    bool full; // option F not given: the cell's servers may be asked

    void initial() const
    {
        if (local)
            GetInitialInfo(cell, host);
    }

    unsigned installed() const
    {
        if (local && Get_Installed_Info(host, &host->installed) != 0)
            return report(181);
        return 0;
    }

    void host_name() const
    {
        if (local && GetHostName(host) != 0)
            Warning = 1;
    }

    // The reverse of the other guards: only a host elsewhere has its address looked up by name.
    void addresses(int resolve) const
    {
        if (!local)
            get_addr_from_name(host->dce_hostname, cell->cell_name, host, resolve);
    }

    // Hands the number back so that a step can post its message and end the run in one return.
    static unsigned report(unsigned number)
    {
        PutMsg(static_cast<int>(number), EndMsg);
        return number;
    }

    // modes N and Y
    unsigned administration(bool defaults)
    {
        initial();
        if (unsigned rc = installed())
            return rc;
        if (defaults) {
            Set_Cell_Defs(cell, host);
            Set_Host_Defs(cell, host, local);
        }
        // Must follow Set_Host_Defs, which resets config_type to 0. Only mode Y on the local host
        // keeps that 0. Get_Cell_Info tests for 2 to decide whether to ask the cell through this
        // machine's own record.
        if (!defaults || !local)
            host->config_type = 2;
        // Read after the defaults, which assign their fields unconditionally and would overwrite
        // values stored earlier.
        if (local)
            ReadCfgData(cell, host);
        else
            GetCellAdminFromCfgData(cell);
        host_name();
        // With 'F' Get_Cell_Info skips the security and directory server lookups.
        if (Get_Cell_Info(cell, host, full ? '\0' : 'F') != 0)
            return report(179);
        if (!local && SystemUp(cell))
            addresses(1);
        if (Get_CommonHost_Info(cell, host) != 0)
            return report(180);
        if (full && Get_DCEHost_Info(cell, host) != 0)
            return report(180);
        // A record gathered with option F, for another host, without configured components or
        // without root rights is not written back.
        if (local && full && host->components->configured != 0 && isRoot())
            WriteCfgData(cell, host);
        return 0;
    }

    unsigned mode(char letter)
    {
        switch (letter) {
        case 'C':
            initial();
            return get_comp_state(host);
        case 'H': {
            std::string name;
            // If the name is unknown, dce_hostname stays as it was and the mode still returns 0.
            if (local_host_name(&name))
                std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", name.c_str());
            return 0;
        }
        case 'I':
            initial();
            return installed();
        case 'N':
            return administration(false);
        case 'Y':
            return administration(true);
        case 'O':
            initial();
            Set_Cell_Defs(cell, host);
            Set_Host_Defs(cell, host, local);
            return 0;
        case 'P': {
            ShowCell(cell);
            if (local) {
                initial();
                ReadCfgData(cell, host);
                host_name();
                if (unsigned rc = installed())
                    return rc;
            }
            if (unsigned rc = get_comp_state(host))
                return rc;
            addresses(0);
            if (local && full)
                GetPassStrnInfo(cell, host);
            return 0;
        }
        case 'S': {
            if (local) {
                initial();
                ReadCfgData(cell, host);
                if (full)
                    GetDTSinfo(cell, host);
            }
            ShowCell(cell);
            if (local) {
                host_name();
                if (unsigned rc = installed())
                    return rc;
            }
            // Has to come before get_comp_state, which deletes cdscache.inf when the CDS kind is
            // '0'; the server entries read here would then be gone.
            GetCDSSvrInfo(cell, host);
            if (unsigned rc = get_comp_state(host))
                return rc;
            addresses(0);
            if (local) {
                if (full)
                    GetPassStrnInfo(cell, host);
                // Comes last because it stores arguments in the component entries that
                // get_comp_state resets and rebuilds. Its result becomes that of the mode.
                return GetStartDCEargs(host);
            }
            return 0;
        }
        case 'T':
            initial();
            ShowCell(cell);
            host_name();
            return 0;
        default:
            return 0;
        }
    }
};

} // namespace

extern "C" unsigned get_current_config(dce_cell_data *cell, char mode, char option, const char *hostname)
{
    // The flag outlives a call, so a warning from an earlier run would otherwise bring up the
    // closing messages again.
    Warning = 0;
    if (!cell || !cell->hosts)
        return 0;
    dce_host_data *host = cell->hosts;
    bool local = true;
    if (hostname) {
        std::string name;
        // The comparison is exact and without the prefix: where the runtime says "hosts/alpha",
        // "alpha" is local and "hosts/alpha" is not. If the runtime cannot tell its name, a named
        // host is treated as being elsewhere.
        local = local_host_name(&name) && name == hostname;
        std::snprintf(host->dce_hostname, sizeof host->dce_hostname, "%s", hostname);
    }
    Run run{cell, host, local, option != 'F'};
    unsigned rc = run.mode(mode);
    // what a host file gave that a response file cannot carry is refused here, so every
    // gathered record writes a response file that reads back as it is
    if (CDataHose::dropUncarriedValues(cell) != 0)
        Warning = 1;
    if (rc != 0)
        return rc;
    // Warnings never change the result: they only add messages, and only when the host has
    // configured components.
    if (Warning && host->components && host->components->configured != 0) {
        PutMsg(198, EndMsg);
        PutMsg(15, EndMsg);
    }
    return 0;
}
