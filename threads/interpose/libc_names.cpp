// The layer's thread-safe lookups and environment calls under the C library's names.
#include <dce/dce_libc.h>

extern "C" {

// Each definition passes its arguments and result through unchanged, so a program's calls to these
// C library names land in the layer's versions and take on their rules. A returned lookup or
// conversion lives in the calling thread's result area, and the environment calls must not overlap
// each other.
struct hostent *gethostbyname(const char *name) { return dce_gethostbyname(name); }

struct hostent *gethostbyaddr(const void *addr, socklen_t len, int type) { return dce_gethostbyaddr(addr, len, type); }

struct servent *getservbyname(const char *name, const char *proto) { return dce_getservbyname(name, proto); }

char *inet_ntoa(struct in_addr in) { return dce_inet_ntoa(in); }

char *asctime(const struct tm *tm) { return dce_asctime(tm); }

char *ctime(const time_t *clock) { return dce_ctime(clock); }

struct tm *gmtime(const time_t *clock) { return dce_gmtime(clock); }

struct tm *localtime(const time_t *clock) { return dce_localtime(clock); }

char *getenv(const char *name) { return dce_getenv(name); }

int setenv(const char *name, const char *value, int overwrite) { return dce_setenv(name, value, overwrite); }

int unsetenv(const char *name) { return dce_unsetenv(name); }

} // extern "C"
