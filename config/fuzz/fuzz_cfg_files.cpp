// etc/cfg.dat and etc/cfgarg.dat are keyed line files that other programs and people
// edit: every file must answer look-ups and take a change, keeping the lines it does
// not change. The input is split at the first NUL: cfg.dat before it, cfgarg.dat after.
#include "fuzz_workdir.h"
#include "cellconf/config_base.h"
#include "cellconf/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string make_installation()
{
    const char *tmpl = fuzz_workdir("fuzz_cfg").c_str();
    setenv("DCELOCAL", tmpl, 1);
    mkdir((std::string(tmpl) + "/etc").c_str(), 0755);
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", tmpl);
    return std::string(tmpl) + "/etc/";
}

void put(const std::string &path, const std::string &text)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string etc = make_installation();
    std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t nul = input.find('\0');
    put(etc + "cfg.dat", input.substr(0, nul));
    put(etc + "cfgarg.dat", nul == std::string::npos ? std::string() : input.substr(nul + 1));
    {
        ConfigDat states;
        int before = states.GetItem("secd");
        if (states.SetItem("cdsd", 2) == 0 && ConfigDat().GetItem("cdsd") != 2)
            std::abort();
        if (ConfigDat().GetItem("secd") != before)
            std::abort();
        states.DeleteItem("dtsd");
    }
    {
        ConfigArg args;
        char *value = nullptr;
        args.GetItem("dced", &value);
        delete[] value;
        args.SetItem("cdsd", "-x -y");
        args.DeleteItem("secd");
        args.GetLongestLine();
    }
    truncate(sp.log_name, 0);
    return 0;
}
