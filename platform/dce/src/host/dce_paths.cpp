// The installation directory as the runtime's callers see it: the cell store's rule.
#include <dce/dce_paths.h>

#include <cell/store.h>

#include <mutex>
#include <set>
#include <string>

namespace {

// Every value handed out is kept, so that a caller's pointer stays valid when the
// environment changes later (the set never moves its strings).
const char *interned(const std::string &v)
{
    static std::mutex m;
    static std::set<std::string> *seen = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(m);
    return seen->insert(v).first->c_str();
}

} // namespace

extern "C" {

const char *dce_dcelocal_path(void) { return interned(cell::dcelocal()); }

const char *dce_dceshared_path(void) { return interned(cell::dcelocal()); }

} // extern "C"
