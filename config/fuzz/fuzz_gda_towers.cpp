// Directory-agent values come from the namespace: every CDS set of towers must be read
// into string bindings or passed over, with no read outside the value.
#include "cellconf/gda_lookup.h"
#include "cellconf/messages.h"
#include "cellconf/startup.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s", "/dev/null");
        return true;
    }();
    (void)quiet;
    // a copy of exactly the input's size, so a read past it is caught
    std::vector<unsigned char> set(data, data + size);
    host_list_t *list = nullptr;
    unsigned32 status = 0;
    dnm_dcv_cds_tower(set.data(), static_cast<unsigned>(set.size()), &list, &status);
    free_host_list(list);
    validate_tower(set.data(), static_cast<unsigned>(set.size()));
    return 0;
}
