// The local cell's name, asked of the runtime.
#include "local_cell.h"

#include "cellconf/messages.h"

#include <dce/dce_cf.h>

namespace queries {

std::string LocalCellName()
{
    char *cell = nullptr;
    unsigned32 st = 0;
    dce_cf_get_cell_name(&cell, &st);
    if (st != 0 || !cell) {
        LogDceApiError("dce_cf_get_cell_name", static_cast<long>(st));
        cfg_dce_free(cell);
        PutMsg(13, EndMsg);
        return std::string();
    }
    std::string out = cell;
    cfg_dce_free(cell);
    return out;
}

} // namespace queries
