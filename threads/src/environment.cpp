// Environment access over the process's environment table.
#include "internal.h"

#include <dce/dce_libc.h>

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
    size_t len = std::strcspn(name, "=");
    if (*value == '=')
        ++value;
    auto *key = static_cast<char *>(std::malloc(len + 1));
    if (!key)
        return -1;
    std::memcpy(key, name, len);
    key[len] = 0;
    // setenv keeps its own copy of the entry and still holds it once dce_unsetenv has taken
    // it out of the table; a string of ours handed to putenv would be lost there
    int rc = setenv(key, value, overwrite);
    std::free(key);
    return rc == 0 ? 0 : -1;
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
