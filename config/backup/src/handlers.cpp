// The operation handlers named in the parameter table.
#include "handlers.h"

#include "engine.h"
#include "params.h"

#include <cstring>

namespace {

// Turns the parsed parameter table into calls of the transfer functions: each handler picks the
// component flags, the archive file and the restore root, and returns the transfer's status. A
// null file name from these helpers selects a standard stream. Security alone can be split into
// parts and needs two passes to restore, while the DFS handlers pass the work to fssave.
const char *output_file(PARAM_STRUCT *t) { return cmd_FirstData(t, row_destfile); }

const char *source_file(PARAM_STRUCT *t) { return cmd_FirstData(t, row_sourcefile); }

// Without a destination the restore goes to the host's own root directory.
const char *destination_root(PARAM_STRUCT *t)
{
    const char *root = cmd_FirstData(t, row_destdir);
    return root ? root : "/";
}

// With no component given, both parts are taken: 0x2, 0x200 and 0x400 make 0x602. Otherwise
// "master" alone gives 0x402, and repeating a value changes nothing.
unsigned long security_flags(PARAM_STRUCT *t)
{
    if (!cmd_IsParamPresent(t, row_component))
        return comp_security | comp_sec_common | comp_sec_master;
    unsigned long flags = comp_security;
    for (const char *v : t[row_component].values) {
        if (std::strcmp(v, "common") == 0)
            flags |= comp_sec_common;
        else if (std::strcmp(v, "master") == 0)
            flags |= comp_sec_master;
    }
    return flags;
}

} // namespace

int cellsave_DoApropos(PARAM_STRUCT *t)
{
    RunApropos(t);
    return 0;
}

int cellsave_DoBackupCDS(PARAM_STRUCT *t) { return cellsave_GetBytes(comp_cds, output_file(t)); }

int cellsave_DoBackupMisc(PARAM_STRUCT *t) { return cellsave_GetBytes(comp_misc, output_file(t)); }

int cellsave_DoBackupSecurity(PARAM_STRUCT *t) { return cellsave_GetBytes(security_flags(t), output_file(t)); }

int cellsave_DoRestoreCDS(PARAM_STRUCT *t) { return cellsave_PutBytes(comp_cds, source_file(t), destination_root(t)); }

int cellsave_DoRestoreMisc(PARAM_STRUCT *t)
{
    return cellsave_PutBytes(comp_misc, source_file(t), destination_root(t));
}

// The second pass builds its path list from the additional list, which the first pass has to put
// under the root beforehand. Standard input cannot be read twice, so that case goes to a function
// of its own.
int cellsave_DoRestoreSecurity(PARAM_STRUCT *t)
{
    // first the additional-files list alone, then the components with that list
    if (!source_file(t))
        return cellsave_PutBytesTwiceFromStdin(comp_sec_addlist, security_flags(t), destination_root(t));
    // If the list cannot be restored, the second pass is not started and this status is returned.
    int rc = cellsave_PutBytes(comp_sec_addlist, source_file(t), destination_root(t));
    if (rc == 0)
        rc = cellsave_PutBytes(security_flags(t), source_file(t), destination_root(t));
    return rc;
}

// fssave's failure is the command's failure
int cellsave_DoBackupDFS(PARAM_STRUCT *t) { return RunFssave(cmd_IsParamPresent(t, row_stdout)); }

// The framing lines go to standard output here, unlike a backup that may be writing its data
// there.
int cellsave_DoRestoreDFS(PARAM_STRUCT *t) { return RunFssave(false); }
