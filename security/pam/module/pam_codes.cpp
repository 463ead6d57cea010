// The one table between the helper protocol's PAM numbers and Linux-PAM's.
#include "pam_codes.h"

#include "pamcell/helper_protocol.h"
#include "pamcell/pam_messages.h"

#include <security/pam_modules.h>

namespace pamcell::module {

// Translates helper results into PAM return codes through a linear search of one table, and PAM
// call flags into wire flags by testing a single bit. Both tables are constant data with their
// element counts exported beside them. to_wire_flags tests PAM_SILENT directly and does not read
// flag_table, so a new row there does not by itself make a flag cross.
#define ROW(n)                                                                                                         \
    {                                                                                                                  \
#n, WIRE_##n, PAM_##n                                                                                          \
    }
// ROW(AUTH_ERR) becomes {"AUTH_ERR", WIRE_AUTH_ERR, PAM_AUTH_ERR}, so a name missing on either
// side fails to compile.
const result_row result_table[] = {
    {"SUCCESS", WIRE_SUCCESS, PAM_SUCCESS},
    ROW(SYSTEM_ERR),
    ROW(PERM_DENIED),
    ROW(AUTH_ERR),
    ROW(NEW_AUTHTOK_REQD),
    ROW(AUTHINFO_UNAVAIL),
    ROW(USER_UNKNOWN),
    ROW(CRED_UNAVAIL),
    ROW(CRED_ERR),
    ROW(AUTHTOK_ERR),
    ROW(IGNORE),
    ROW(TRY_AGAIN),
};
#undef ROW
const unsigned result_table_size = sizeof result_table / sizeof result_table[0];

// the flags the older framework numbered so; only PAM_SILENT crosses the pipe
const flag_row flag_table[] = {
    {"SILENT", kWireSilent, PAM_SILENT},
    {"DELETE_CRED", 0x2, PAM_DELETE_CRED},
    {"REINITIALIZE_CRED", 0x4, PAM_REINITIALIZE_CRED},
    {"REFRESH_CRED", 0x8, PAM_REFRESH_CRED},
    {"PRELIM_CHECK", 0x1, PAM_PRELIM_CHECK},
    {"UPDATE_AUTHTOK", 0x2, PAM_UPDATE_AUTHTOK},
    {"CHANGE_EXPIRED_AUTHTOK", 0x4, PAM_CHANGE_EXPIRED_AUTHTOK},
};
const unsigned flag_table_size = sizeof flag_table / sizeof flag_table[0];

int to_linux_result(uint32_t wire)
{
    fn_trace t(__func__);
    for (const result_row &r : result_table)
        if (r.wire == wire)
            return t.ret(r.linux_pam);
    return t.ret(PAM_SYSTEM_ERR);
}

uint32_t to_wire_flags(int linux_flags)
{
    fn_trace t(__func__);
    // Other bits are dropped: PAM_SILENT | PAM_DELETE_CRED gives just kWireSilent.
    return t.ret((linux_flags & PAM_SILENT) ? kWireSilent : 0u);
}

} // namespace pamcell::module
