// etc/cellconf.dat is read by root's configuration runs, cellmibd and cellsave, and may
// be damaged: every file must be read or refused as damaged (its values then the
// defaults), and what is read must write a file that reads back to the same values.
#include "fuzz_workdir.h"
#include "cellconf/config_data.h"
#include "cellconf/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string make_installation()
{
    const char *tmpl = fuzz_workdir("fuzz_cellconf").c_str();
    setenv("DCELOCAL", tmpl, 1);
    mkdir((std::string(tmpl) + "/etc").c_str(), 0755);
    // messages go to a log of the run's own, not to the screen
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", tmpl);
    return std::string(tmpl) + "/etc/cellconf.dat";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string file = make_installation();
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        ConfigData d;
        d.SetNoFileMsg(0);
        if (d.read() == 0 && d.write() == 0) {
            ConfigData again;
            if (again.read() != 0 || std::strcmp(again.cell_admin, d.cell_admin) != 0 ||
                again.server_count != d.server_count || again.max_unix_id != d.max_unix_id)
                std::abort();
        }
    }
    truncate(sp.log_name, 0); // the log of one run would grow without end
    return 0;
}
