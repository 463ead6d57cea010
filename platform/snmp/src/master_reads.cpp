/* Reads from the master over a unix-domain AgentX socket without asking the socket's own
 * name for every message: the library's unix transport calls getsockname before each
 * read only to hand the caller the local address, which for the subagent's end of the
 * connection is always the same unnamed one. That is one system call of the four a
 * request costs the subagent. */
#include "framework.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_transport.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>

namespace ssa {
namespace {

int read_from_master(netsnmp_transport *t, void *buf, int size, void **opaque, int *olength)
{
    *opaque = nullptr;
    *olength = 0;
    if (t == nullptr || t->sock < 0)
        return -1;
    int rc;
    do {
        rc = static_cast<int>(recvfrom(t->sock, buf, static_cast<size_t>(size), MSG_DONTWAIT, nullptr, nullptr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return rc;
    // the library keeps the address with the message and frees it with it
    auto *address = static_cast<sockaddr_un *>(std::calloc(1, sizeof(sockaddr_un)));
    if (address != nullptr) {
        address->sun_family = AF_UNIX;
        *opaque = address;
        *olength = sizeof(sockaddr_un);
    }
    return rc;
}

// the last transport found not to be unix-domain, so that it is asked once
const netsnmp_transport *g_other_transport = nullptr;
int (*g_other_recv)(netsnmp_transport *, void *, int, void **, int *) = nullptr;

} // namespace

void read_master_directly(netsnmp_session *session)
{
    if (session == nullptr)
        return;
    netsnmp_transport *t = snmp_sess_transport(snmp_sess_pointer(session));
    if (t == nullptr || t->sock < 0 || t->f_recv == read_from_master ||
        (t == g_other_transport && t->f_recv == g_other_recv))
        return;
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(t->sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX) {
        t->f_recv = read_from_master;
    } else {
        g_other_transport = t;
        g_other_recv = t->f_recv;
    }
}

} // namespace ssa
