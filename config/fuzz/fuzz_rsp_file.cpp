// Response files are written by administrators and tools: every file must be read into
// the sections or refused, with no read past a line and no name lookup on the network
// (the resolver answers from nothing).
#include "fuzz_workdir.h"
#include "cellconf/host_resolver.h"
#include "cellconf/messages.h"
#include "cellconf/rsp_file.h"
#include "cellconf/rsp_schema.h"
#include "cellconf/startup.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class NoHosts : public HostResolver {
  public:
    bool AddressOf(const std::string &, std::string *, std::string *) const override { return false; }
    bool NameOf(const std::string &, std::string *) const override { return false; }
    std::vector<std::string> LocalAddresses() const override { return {"127.0.0.1"}; }
};

std::string work_file()
{
    const char *tmpl = fuzz_workdir("fuzz_rsp").c_str();
    // messages go to a log of the run's own, not to the screen
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "%s/cellconf.log", tmpl);
    return std::string(tmpl) + "/in.rsp";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NoHosts none;
    static const std::string file = [] {
        SetHostResolver(&none);
        return work_file();
    }();
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CCellValueList tree;
    CResponseFile input;
    if (input.open(file.c_str(), "r") != 0)
        return 0;
    CResponseFileElement::theInFile = &input;
    CResponseFileElement::theOutFile = nullptr;
    CResponseFileElement::theMode = 0;
    CResponseFileValueList::openParens = 0;
    CHostValueList::readGlobalSection = 0;
    CHostValueList::firstHostSection = 1;
    (void)tree.processFile();
    input.close();
    CResponseFileElement::theInFile = nullptr;
    // the log of one run would grow without end
    truncate(sp.log_name, 0);
    return 0;
}
