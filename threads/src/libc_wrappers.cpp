// Thread-safe lookups and conversions over glibc's reentrant calls, answering in a
// result area of the calling thread.
#include "internal.h"

#include <dce/dce_libc.h>

#include <arpa/inet.h>
#include <cerrno>
#include <new>

namespace dcethreads {

// glibc's reentrant lookups need more room than 256 bytes for a host with aliases
struct ResultArea {
    // A host result and the strings it points to stay valid until the same thread's next host
    // lookup, as lookups by name and by address share this slot.
    hostent host;
    char host_data[2048];
    servent serv;
    char serv_data[1024];
    char ntoa[INET_ADDRSTRLEN + 2];
    // asctime_r and ctime_r need 26 bytes: 24 characters, a newline and the terminator. Both
    // wrappers write here, so each overwrites the other's text.
    char asc[26];
    // Kept apart from asc, so the result of dce_localtime can be passed straight to dce_asctime.
    tm broken;
};

// The area is made on a thread's first call and hangs on its control block; release_tcb frees it
// through free_area.
ResultArea *self_area()
{
    Tcb *t = self_tcb();
    if (!t->area) {
        t->area = new (std::nothrow) ResultArea;
        DCE_CHECK(t->area != nullptr, "ap != NULL, get_self_ap (malloc args)");
    }
    return t->area;
}

void free_area(ResultArea *a) { delete a; }

} // namespace dcethreads

using namespace dcethreads;

extern "C" {

struct hostent *dce_gethostbyname(const char *name)
{
    ResultArea *a = self_area();
    hostent *result = nullptr;
    int err = 0;
    // Both tests are needed: the call can return 0 with a null result when there is no such host.
    if (gethostbyname_r(name, &a->host, a->host_data, sizeof a->host_data, &result, &err) != 0 || !result) {
        h_errno = err ? err : HOST_NOT_FOUND;
        return nullptr;
    }
    return result;
}

struct hostent *dce_gethostbyaddr(const void *addr, socklen_t len, int type)
{
    ResultArea *a = self_area();
    hostent *result = nullptr;
    int err = 0;
    if (gethostbyaddr_r(addr, len, type, &a->host, a->host_data, sizeof a->host_data, &result, &err) != 0 || !result) {
        h_errno = err ? err : HOST_NOT_FOUND;
        return nullptr;
    }
    return result;
}

struct servent *dce_getservbyname(const char *name, const char *proto)
{
    ResultArea *a = self_area();
    servent *result = nullptr;
    // An unknown service is no error here: the call returns 0 and leaves result null, which is
    // then returned.
    if (getservbyname_r(name, proto, &a->serv, a->serv_data, sizeof a->serv_data, &result) != 0)
        return nullptr;
    return result;
}

char *dce_inet_ntoa(struct in_addr in)
{
    ResultArea *a = self_area();
    if (!inet_ntop(AF_INET, &in, a->ntoa, sizeof a->ntoa))
        return nullptr;
    return a->ntoa;
}

char *dce_asctime(const struct tm *tm) { return asctime_r(tm, self_area()->asc); }

char *dce_ctime(const time_t *clock) { return ctime_r(clock, self_area()->asc); }

struct tm *dce_gmtime(const time_t *clock) { return gmtime_r(clock, &self_area()->broken); }

struct tm *dce_localtime(const time_t *clock) { return localtime_r(clock, &self_area()->broken); }

} // extern "C"
