// etc/cfg.dat and etc/cfgarg.dat through the keyed line file.
#include "cellconf/config_base.h"
#include "cellconf/messages.h"
#include "etc_path.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives the keyed line reader and rewriter two fixed targets: one holds argument text under keys
// ending in a colon, the other a decimal state under plain keys. The constructors set path and
// mode, and the item methods convert only the key or the value before handing over to ConfigBase.
constexpr mode_t kDataFileMode = 0644;

void place(ConfigBase &file, const char *name)
{
    bool found = false;
    file.SetPath(DceEtcPath(name, &found).c_str());
    file.SetMode(kDataFileMode);
    // Without an installation path the name is relative to the working directory, and usable is 0
    // to tell callers so.
    file.usable = found ? 1 : 0;
}

// The colon makes ConfigBase match by prefix, so "abc" finds "abc: -v" but not "abcd: -v".
std::string daemon_key(const char *daemon) { return std::string(daemon ? daemon : "") + ":"; }

} // namespace

ConfigArg::ConfigArg(int display_action) : ConfigBase(display_action) { place(*this, "cfgarg.dat"); }

int ConfigArg::SetItem(const char *daemon, const char *arguments)
{
    return ConfigBase::SetItem(daemon_key(daemon).c_str(), arguments);
}

int ConfigArg::DeleteItem(const char *daemon) { return ConfigBase::DeleteItem(daemon_key(daemon).c_str()); }

int ConfigArg::GetItem(const char *daemon, char **arguments)
{
    return ConfigBase::GetItem(daemon_key(daemon).c_str(), arguments);
}

ConfigDat::ConfigDat(int display_action) : ConfigBase(display_action) { place(*this, "cfg.dat"); }

int ConfigDat::SetItem(const char *component, int state)
{
    // Stored unsigned to keep the text all digits: -1 is written as 4294967295, and GetItem's cast
    // turns it back into -1.
    return ConfigBase::SetItem(component, std::to_string(static_cast<unsigned>(state)).c_str());
}

int ConfigDat::GetItem(const char *component)
{
    char *value = nullptr;
    ConfigBase::GetItem(component, &value);
    int state = 0;
    // strtoul alone would accept signs, blanks and trailing text; such values, like a missing
    // line, give 0.
    if (value && std::strspn(value, "0123456789") == std::strlen(value))
        state = static_cast<int>(std::strtoul(value, nullptr, 10));
    delete[] value;
    return state;
}

int DeleteItemListFromCfgArg(const char **keys)
{
    ConfigArg file(MSG_SCREEN | MSG_LOG);
    // Keys are passed on as given, without the colon that DeleteItem adds.
    return file.DeleteItemList(keys);
}

int DeleteItemListFromCfgDat(const char **keys)
{
    ConfigDat file(MSG_SCREEN | MSG_LOG);
    return file.DeleteItemList(keys);
}
