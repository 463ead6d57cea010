// etc/setup_state is what the previous release left on the host, edited by hand over
// the years: every file must read into a migration record that this release can write
// out. The host daemon's arguments always carry their prefix and never -x, and a time
// service is a clerk or a server, never both.
#include "fuzz_workdir.h"
#include "cellconf/config_data.h"
#include "cellconf/migration.h"
#include "cellconf/startup.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string make_installation()
{
    const char *tmpl = fuzz_workdir("fuzz_setup_state").c_str();
    setenv("DCELOCAL", tmpl, 1);
    mkdir((std::string(tmpl) + "/etc").c_str(), 0755);
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", tmpl);
    std::snprintf(DcePath, sizeof DcePath, "%s/", tmpl);
    return std::string(tmpl) + "/etc/setup_state";
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = make_installation();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    ConfigData config;
    MigrateData mig;
    if (GetSetupStateInfo(&config, &mig) != 0)
        std::abort();
    if (mig.rpc.found) {
        const char *args = mig.rpc.old_args;
        if (!args || !(starts_with(args, "-b -t 1440") || starts_with(args, "-t 1440")) || CheckForArg(args, "-x"))
            std::abort();
    }
    if (mig.dts_cl.found && mig.dts_srv.found)
        std::abort();
    for (const COMPONENT *c : {&mig.sec_srv, &mig.sec_cl, &mig.cds_cl, &mig.cds_srv, &mig.gda, &mig.audit, &mig.pwdstr,
                               &mig.nsswitch, &mig.nsid, &mig.dts_cl, &mig.dts_srv})
        if (c->old_args && !*c->old_args)
            std::abort();
    return 0;
}
