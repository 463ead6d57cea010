/* Thread-safe forms of non-reentrant C-library calls, and environment access.
 *
 * Each lookup or conversion answers in a result area of the calling thread: the result
 * stays valid until the same thread calls a wrapper that uses the same part of its area.
 * The environment calls take no lock and must not run concurrently with each other.
 * Programs linked with the interception target (docs/threads.md) get these under the
 * C library's own names. */
#ifndef DCE_DCE_LIBC_H
#define DCE_DCE_LIBC_H

#include <netdb.h>
#include <netinet/in.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hostent *dce_gethostbyname(const char *name);
struct hostent *dce_gethostbyaddr(const void *addr, socklen_t len, int type);
struct servent *dce_getservbyname(const char *name, const char *proto);
char *dce_inet_ntoa(struct in_addr in);
char *dce_asctime(const struct tm *tm);
char *dce_ctime(const time_t *clock);
struct tm *dce_gmtime(const time_t *clock);
struct tm *dce_localtime(const time_t *clock);

/* The value of name (up to its first '=') or null. */
char *dce_getenv(const char *name);
/* Sets name (up to its first '=') to value (one leading '=' passed over); an existing
 * entry stays when overwrite is 0. A null name or value changes nothing. 0, or -1 when
 * no memory. */
int dce_setenv(const char *name, const char *value, int overwrite);
/* Removes every entry of name. */
int dce_unsetenv(const char *name);

#ifdef __cplusplus
}
#endif

#endif
