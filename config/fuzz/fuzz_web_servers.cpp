// Lines of web/etc/servers, kept by the web feature's configuration and repaired by
// the migration: every line either gives the five fields of an entry or is refused,
// and a refused line reports what was expected.
#include "cellconf/migration.h"
#include "cellconf/startup.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool prepare()
{
    std::snprintf(sp.log_name, StartupProcess::NAME_SIZE, "/dev/null");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = prepare();
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        char *f[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        unsigned rc = CheckServerEntryFormat(nullptr, line.c_str(), &f[0], &f[1], &f[2], &f[3], &f[4], 0);
        if (rc != CheckServerEntryFormat(line.c_str(), 0))
            std::abort();
        if (rc == 0) {
            for (char *field : f)
                if (!field)
                    std::abort();
            if (std::strcmp(f[2], "Enterprise") != 0 && std::strcmp(f[2], "FastTrack") != 0)
                std::abort();
        } else if (rc != 1408) {
            std::abort();
        }
        for (char *field : f)
            std::free(field);
    }
    return 0;
}
