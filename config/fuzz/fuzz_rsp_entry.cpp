// The entry points' whole road on any file: read it into the cell and host records,
// walk the hosts read, write the records back (the backups rotate) and read the result
// again. The resolver knows a few short names, so matching by network name is driven too.
#include "fuzz_workdir.h"
#include "cellconf/host_resolver.h"
#include "cellconf/rsp_entry.h"
#include "cellconf/startup.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class FewHosts : public HostResolver {
  public:
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        if (name.size() != 1)
            return false;
        *address = "10.0.0." + std::to_string(static_cast<unsigned char>(name[0]));
        *official = name + ".example.org";
        return true;
    }
    bool NameOf(const std::string &address, std::string *name) const override
    {
        if (address.rfind("10.0.0.", 0) != 0)
            return false;
        *name = std::string(1, static_cast<char>(std::atoi(address.c_str() + 7))) + ".example.org";
        return true;
    }
    std::vector<std::string> LocalAddresses() const override { return {"127.0.0.1"}; }
};

std::string work_dir()
{
    const char *tmpl = fuzz_workdir("fuzz_rsp_entry").c_str();
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", tmpl);
    return tmpl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FewHosts few;
    static const std::string dir = [] {
        SetHostResolver(&few);
        return work_dir();
    }();
    const std::string file = dir + "/dce.rsp";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    dce_cell_data *cell = AllocCellStruct();
    if (read_config_rsp(cell, file.c_str()) == 0) {
        dce_host_data *id = AllocHostMem();
        for (int i = 0; i < 10000 && getNextRspHostId(id) == 0; ++i) {
            dce_host_data *found = nullptr;
            getRspHostInfo(id, &found);
        }
        FreeHostMem(id);
        if (write_config_rsp(cell, file.c_str()) == 0) {
            dce_cell_data *again = AllocCellStruct();
            read_config_rsp(again, file.c_str());
            FreeCellStruct(again);
        }
    }
    FreeCellStruct(cell);
    truncate(sp.log_name, 0);
    return 0;
}
