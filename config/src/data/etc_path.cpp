// Paths of the configuration data files under the installation's etc directory.
#include "etc_path.h"

#include "cellconf/dcepath.h"

std::string DceEtcPath(const char *name, bool *found)
{
    const char *dce = GetDCEPath();
    *found = dce && *dce;
    if (!*found)
        return name;
    std::string path = dce;
    if (path.back() != '/')
        path += '/';
    return path + "etc/" + name;
}
