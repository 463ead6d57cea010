// The DTS binding file.
#include "dts_bindings.h"

#include <common/file_writer.h>
#include <dce/dce_paths.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

void dts_write_bindings(unsigned32 *status)
{
    *status = rpc_s_ok;
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, status);
    if (*status != rpc_s_ok)
        return;
    // the vector's text first, then the file replaced whole: a reader never sees a part
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    unsigned32 st = rpc_s_no_memory;
    if (f != nullptr) {
        dce_bindings_to_file(f, vector, &st);
        if (std::fclose(f) != 0 && st == rpc_s_ok)
            st = rpc_s_no_memory;
    }
    if (st == rpc_s_ok) {
        dcehost::FileWriteOptions o;
        o.mode = 0644;
        o.uid = 0;
        o.gid = 0;
        if (dcehost::replace_file(get_binding_file_name(), text, size, o) != 0)
            st = dts_s_binding_file_unwritable;
    }
    *status = st;
    std::free(text);
    unsigned32 ignored;
    rpc_binding_vector_free(&vector, &ignored);
}

int dts_remove_bindings_file(void) { return unlink(get_binding_file_name()); }
