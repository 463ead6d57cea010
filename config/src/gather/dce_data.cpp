// GetDceData: the current configuration as a transfer record, for outside callers.
#include "cellconf/current_config.h"
#include "cellconf/xfer_records.h"

extern "C" unsigned GetDceData(dce_cell_data_xfer **out, char option, char flag, const char *hostname)
{
    dce_cell_data *cell = AllocCellStruct();
    if (!cell) {
        *out = nullptr;
        return 0;
    }
    unsigned rc = get_current_config(cell, option, flag, hostname);
    // what was gathered travels even when a step failed
    *out = CreateXferStructure(cell);
    FreeCellStruct(cell);
    return rc;
}
