#include <cellconf/dcepath.h>

#include <cstdlib>

extern "C" const char *GetDCEPath(void)
{
    const char *v = std::getenv("DCELOCAL");
    return v ? v : "/opt/dcelocal";
}
