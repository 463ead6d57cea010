// Linux-PAM's numbers against the helper protocol's: results and flags are translated by
// name, in one table, at the module's boundary.
#pragma once

#include <cstdint>

namespace pamcell::module {

struct result_row {
    const char *name;
    uint32_t wire;
    int linux_pam;
};
struct flag_row {
    const char *name;
    uint32_t wire;
    int linux_pam;
};

extern const result_row result_table[];
extern const unsigned result_table_size;
extern const flag_row flag_table[];
extern const unsigned flag_table_size;

/* The Linux-PAM result of a wire result; an unknown one is PAM_SYSTEM_ERR (a denial). */
int to_linux_result(uint32_t wire);
/* The wire flags of a call's Linux-PAM flags (only the ones the protocol knows). */
uint32_t to_wire_flags(int linux_flags);

} // namespace pamcell::module
