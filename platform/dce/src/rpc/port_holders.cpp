// Who holds a port: one dump of the kernel's socket diagnostics per address family,
// filtered in the kernel to the port; /proc/net/<transport>[6] when netlink cannot be
// used. The netlink socket is kept per thread; only the kernel's answers are taken.
#include "rpc/port_holders.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace dce::rpc {

namespace {

constexpr std::uint8_t tcp_listen = 10;

struct diag_socket {
    int fd = -1;
    unsigned forks = 0; // fork_count() when opened: a child opens its own
    std::uint32_t seq = 0;
    void drop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~diag_socket() { drop(); }
};
thread_local diag_socket diag;

int diag_fd()
{
    if (diag.fd >= 0 && diag.forks == fork_count())
        return diag.fd;
    diag.drop(); // a forked child's copy of its parent's socket: a child asks on its own
    diag.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag.fd < 0)
        return -1;
    timeval tv{1, 0}; // the kernel answers at once; never wait long for it
    setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    diag.forks = fork_count();
    return diag.fd;
}

// One dump of family's sockets of t on port; false when netlink did not answer.
bool dump_family(int fd, transport t, int family, std::uint16_t port, std::vector<bound_socket> &out)
{
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
        nlattr bc_attr;
        inet_diag_bc_op bc[4];
    } msg{};
    // the filter: port >= P, then port <= P; a jump past the end refuses the socket
    msg.bc[0] = {INET_DIAG_BC_S_GE, 8, 20};
    msg.bc[1].no = port;
    msg.bc[2] = {INET_DIAG_BC_S_LE, 8, 12};
    msg.bc[3].no = port;
    msg.bc_attr.nla_type = INET_DIAG_REQ_BYTECODE;
    msg.bc_attr.nla_len = sizeof msg.bc_attr + sizeof msg.bc;
    msg.req.sdiag_family = static_cast<std::uint8_t>(family);
    msg.req.sdiag_protocol = t == transport::udp ? IPPROTO_UDP : IPPROTO_TCP;
    msg.req.idiag_states = t == transport::udp ? ~0u : 1u << tcp_listen;
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.nlh.nlmsg_seq = ++diag.seq;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != sizeof msg)
        return false;
    thread_local std::vector<std::uint8_t> buf(32768);
    while (true) {
        sockaddr_nl from{};
        socklen_t from_len = sizeof from;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0 && errno == EINTR)
            continue;
        // another process may send to this socket too: only the kernel speaks for itself
        if (n <= 0 || from_len != sizeof from || from.nl_pid != 0)
            return false;
        switch (parse_diag_reply(buf.data(), static_cast<std::size_t>(n), msg.nlh.nlmsg_seq, out)) {
        case diag_reply::done:
            return true;
        case diag_reply::error:
            return false;
        case diag_reply::more:
            break;
        }
    }
}

// The same from /proc/net; a missing file of the second family (no IPv6) lists nothing.
bool read_proc(transport t, int family, std::uint16_t port, std::vector<bound_socket> &out)
{
    std::string path =
        std::string("/proc/net/") + (t == transport::udp ? "udp" : "tcp") + (family == AF_INET6 ? "6" : "");
    std::ifstream in(path);
    if (!in)
        return family == AF_INET6;
    std::string line;
    std::getline(in, line); // the heading
    bound_socket s;
    while (std::getline(in, line))
        if (parse_proc_net_line(line, family, s) && s.port == port && (t == transport::udp || s.state == tcp_listen))
            out.push_back(s);
    return !in.bad();
}

bool same_v4(const bound_socket &s, const in_addr &a) { return std::memcmp(s.addr.data(), &a, 4) == 0; }

} // namespace

bool sockets_on_port(transport t, std::uint16_t port, std::vector<bound_socket> &out)
{
    out.clear();
    int fd = diag_fd();
    if (fd >= 0) {
        bool ok = true;
        for (int family : {AF_INET, AF_INET6})
            ok = ok && dump_family(fd, t, family, port, out);
        // the kernel's filter is checked again: only the port's sockets count
        std::erase_if(out, [&](const bound_socket &s) {
            return s.port != port || (t == transport::tcp && s.state != tcp_listen);
        });
        if (ok)
            return true;
        diag.drop(); // a socket left in the middle of a dump is not used again
        out.clear();
    }
    return proc_sockets_on_port(t, port, out);
}

bool proc_sockets_on_port(transport t, std::uint16_t port, std::vector<bound_socket> &out)
{
    out.clear();
    return read_proc(t, AF_INET, port, out) && read_proc(t, AF_INET6, port, out);
}

bool only_held_by(const std::vector<bound_socket> &sockets, transport t, const sockaddr_in &dest,
                  const std::vector<uid_t> &uids)
{
    static const std::array<std::uint8_t, 16> any6{};
    std::array<std::uint8_t, 16> mapped{};
    mapped[10] = mapped[11] = 0xff;
    std::memcpy(mapped.data() + 12, &dest.sin_addr, 4);
    const in_addr any4{INADDR_ANY};
    std::uint16_t port = ntohs(dest.sin_port);
    bool held = false;
    for (const auto &s : sockets) {
        if (s.port != port || (t == transport::tcp && s.state != tcp_listen))
            continue;
        // a packet for dest reaches a socket bound to its address or to the wildcard, and
        // an IPv6 socket bound to the wildcard (unless it takes IPv6 only; /proc does not
        // tell, and such a socket counts there) or to dest's mapped form
        bool takes = s.family == AF_INET ? same_v4(s, dest.sin_addr) || same_v4(s, any4)
                                         : (s.addr == any6 && !s.v6only) || s.addr == mapped;
        if (!takes)
            continue;
        bool allowed = false;
        for (uid_t u : uids)
            allowed = allowed || s.uid == u;
        if (!allowed)
            return false;
        held = true;
    }
    return held;
}

bool port_held_only_by(transport t, const sockaddr_in &dest, const std::vector<uid_t> &uids)
{
    thread_local std::vector<bound_socket> sockets;
    return sockets_on_port(t, ntohs(dest.sin_port), sockets) && only_held_by(sockets, t, dest, uids);
}

} // namespace dce::rpc
