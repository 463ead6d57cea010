// Where DCE is installed: DCELOCAL, or /opt/dcelocal when it is unset or empty.
#include <cellconf/dcepath.h>

#include <cstdlib>

extern "C" const char *GetDCEPath(void)
{
    // an empty value counts as unset: no path of the library becomes relative
    const char *v = std::getenv("DCELOCAL");
    return v && *v ? v : "/opt/dcelocal";
}
