// Environment access over the process's environment table.
#include "internal.h"

#include <dce/dce_libc.h>

#include <atomic>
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

// Every entry handed to putenv stays on this list and is never freed: the table may lose it
// (dce_unsetenv, a later entry of the same name) while a caller still holds a value
// dce_getenv returned, and the C library keeps the entries of its own setenv the same way.
// (setenv itself cannot be called: the interposition library makes it dce_setenv.)
struct KeptEntry {
    KeptEntry *next; // the entry's text follows
};
std::atomic<KeptEntry *> kept_entries{nullptr};

void keep(KeptEntry *entry)
{
    entry->next = kept_entries.load(std::memory_order_relaxed);
    while (
        !kept_entries.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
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
    auto *block = static_cast<char *>(std::malloc(sizeof(KeptEntry) + size));
    if (!block)
        return -1;
    char *entry = block + sizeof(KeptEntry);
    std::snprintf(entry, size, "%.*s=%s", static_cast<int>(len), name, value);
    keep(reinterpret_cast<KeptEntry *>(block));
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
