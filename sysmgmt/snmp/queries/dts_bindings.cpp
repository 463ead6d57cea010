// The DTS binding file.
#include "dts_bindings.h"

#include <dce/dce_paths.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

const char *const adm_sub_dir = "/var/adm/time/";
const char *const dtsd_binding_file = "dtsd.binding";

} // namespace

const char *get_binding_file_name(void)
{
    // formed once, whichever thread asks first
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] { path = std::string(dcelocal_path) + adm_sub_dir + dtsd_binding_file; });
    return path.c_str();
}

void dts_read_bindings(rpc_binding_vector_p_t *vector, unsigned32 *status)
{
    *vector = nullptr;
    // never through a link or a FIFO: the file is the daemon's, read by root
    int fd = open(get_binding_file_name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!f) {
        if (fd >= 0)
            close(fd);
        *status = dts_s_no_binding_file;
        return;
    }
    dce_bindings_from_file(f, vector, status);
    std::fclose(f);
}
