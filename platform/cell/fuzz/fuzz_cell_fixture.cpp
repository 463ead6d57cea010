// Cell fixtures are written by hand and loaded by tests, the demo and dcecell: every
// file must load or be refused at its line, leave nothing behind when refused, and
// what loads must dump. Each input loads into one store inside a transaction that is
// rolled back, so inputs do not see each other.
#include "fuzz_workdir.h"
#include <cell/store.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static cell::Store *store = [] {
        const char *tmpl = fuzz_workdir("fuzz_fixture").c_str();
        std::string err;
        auto s = cell::Store::open(std::string(tmpl) + "/var/dcecell.db", true, err);
        if (!s)
            std::abort();
        return s.release();
    }();
    std::string err;
    if (!store->exec("BEGIN", err))
        std::abort();
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string result = cell::load_fixture(*store, in, "fuzz");
    if (result.empty()) {
        std::ostringstream out;
        cell::dump(*store, out);
    } else if (result.compare(0, 5, "fuzz:") != 0) {
        std::abort(); // a refusal names the file (and its line)
    }
    if (!store->exec("ROLLBACK", err))
        std::abort();
    return 0;
}
