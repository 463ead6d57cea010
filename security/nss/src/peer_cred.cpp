// Who is at the other end of a loopback TCP connection: the kernel's socket diagnostics
// name the owner of the peer's socket, which a request cannot claim otherwise.
#include "nsscelld.h"

#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nsscell {

// Finds the uid behind the far end of fd by asking the kernel, over netlink, for the socket whose
// source is our peer and whose destination is us. Only IPv4 loopback peers are looked up, since
// only then is the other socket on this machine. *uid is written only when the result is true.
bool peer_uid(int fd, uid_t *uid)
{
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 || local.sin_family != AF_INET ||
        peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } q{};
    q.h.nlmsg_len = sizeof q;
    q.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this asks for the single socket that matches the addresses and ports.
    q.h.nlmsg_flags = NLM_F_REQUEST;
    q.r.sdiag_family = AF_INET;
    q.r.sdiag_protocol = IPPROTO_TCP;
    q.r.idiag_states = ~0u;
    // the peer's socket: its source is our peer, its destination us
    q.r.id.idiag_sport = peer.sin_port;
    // Ports and addresses are in network order on both sides, so they are copied unconverted.
    q.r.id.idiag_dport = local.sin_port;
    q.r.id.idiag_src[0] = peer.sin_addr.s_addr;
    q.r.id.idiag_dst[0] = local.sin_addr.s_addr;
    // The peer socket's cookie is not known; this value makes the kernel match without it.
    q.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    q.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (sendto(nl, &q, sizeof q, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == sizeof q) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = recv(nl, buf, sizeof buf, 0);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            // An error reply, as for a socket that is gone, has another type and leaves found
            // false.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                break;
            auto *m = static_cast<inet_diag_msg *>(NLMSG_DATA(h));
            if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port) {
                *uid = m->idiag_uid;
                found = true;
                break;
            }
        }
    }
    close(nl);
    return found;
}

} // namespace nsscell
