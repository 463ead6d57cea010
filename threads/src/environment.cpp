// Environment access over the process's environment table.
#include "internal.h"

#include <dce/dce_libc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The entry for name (counted up to its first '=' or its end): its value, and its index.
char *findenv(const char *name, int *index)
{
    DCE_CHECK(environ != nullptr, "environ");
    size_t len = std::strcspn(name, "=");
    for (int i = 0; environ[i]; ++i) {
        const char *e = environ[i];
        if (std::strncmp(e, name, len) == 0 && e[len] == '=') {
            *index = i;
            return const_cast<char *>(e + len + 1);
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

char *dce_getenv(const char *name)
{
    if (!name || !environ)
        return nullptr;
    int index;
    return findenv(name, &index);
}

int dce_setenv(const char *name, const char *value, int overwrite)
{
    if (!name || !value)
        return 0;
    int index;
    if (environ && findenv(name, &index) && !overwrite)
        return 0;
    size_t len = std::strcspn(name, "=");
    if (*value == '=')
        ++value;
    size_t size = len + 1 + std::strlen(value) + 1;
    auto *entry = static_cast<char *>(std::malloc(size));
    if (!entry)
        return -1;
    std::snprintf(entry, size, "%.*s=%s", static_cast<int>(len), name, value);
    // the environment keeps the string: it is never freed
    return putenv(entry) == 0 ? 0 : -1;
}

int dce_unsetenv(const char *name)
{
    if (!name || !environ)
        return 0;
    int index;
    while (findenv(name, &index))
        for (char **p = environ + index; *p; ++p)
            p[0] = p[1];
    return 0;
}

} // extern "C"
