// Whatever the host files hold, the gathered record writes a response file that reads
// back into the same values: the host files (.pkc_data, .ldap_data, clksynch.inf, split
// from the input at NUL bytes) are gathered, the record written, read back into the same
// record and written again; the two files must be equal and the read must succeed.
#include "fuzz_workdir.h"
#include "cellconf/current_config.h"
#include "cellconf/data_hose.h"
#include "cellconf/host_resolver.h"
#include "cellconf/records.h"
#include "cellconf/rsp_entry.h"
#include "cellconf/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class NoHosts : public HostResolver {
  public:
    bool AddressOf(const std::string &, std::string *, std::string *) const override { return false; }
    bool NameOf(const std::string &, std::string *) const override { return false; }
    std::vector<std::string> LocalAddresses() const override { return {"127.0.0.1"}; }
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string &home()
{
    static const std::string dir = [] {
        static NoHosts none;
        SetHostResolver(&none);
        std::string d = fuzz_workdir("fuzz_gather_rsp");
        setenv("DCELOCAL", d.c_str(), 1);
        std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", d.c_str());
        for (const char *sub :
             {"/var", "/var/security", "/var/security/pkc_data", "/var/security/ldap_data", "/var/dced"})
            mkdir((d + sub).c_str(), 0700);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &dir = home();
    const char *files[] = {"/var/security/pkc_data/.pkc_data", "/var/security/ldap_data/.ldap_data",
                           "/var/dced/clksynch.inf"};
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (const char *f : files) {
        size_t end = input.find('\0', at);
        std::string part = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::ofstream(dir + f, std::ios::binary | std::ios::trunc) << part;
        at = end == std::string::npos ? input.size() : end + 1;
    }

    dce_cell_data *cell = AllocCellStruct();
    dce_host_data *host = cell->hosts;
    std::snprintf(host->dce_path, sizeof host->dce_path, "%s", dir.c_str());
    GetIdmsInfo(host);
    GetLdapDataInfo(host);
    GetDTSinfo(cell, host);
    host->ldap_registry_set = 1;
    // what get_current_config does at its end
    CDataHose::dropUncarriedValues(cell);

    std::string first = dir + "/first.rsp", second = dir + "/second.rsp";
    unlink(first.c_str());
    unlink(second.c_str());
    if (write_config_rsp(cell, first.c_str()) != 0)
        std::abort(); // a gathered record is always written
    if (read_config_rsp(cell, first.c_str()) != 0)
        std::abort(); // and reads back
    if (write_config_rsp(cell, second.c_str()) != 0 || slurp(first) != slurp(second))
        std::abort(); // into the same values
    resetRspHostInfo();
    FreeCellStruct(cell);
    truncate(sp.log_name, 0);
    return 0;
}
