// Reading the kernel's lists of sockets: the replies of the socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag) and the lines of /proc/net/{udp,tcp}[6]. Both come from
// outside the process and are read without trusting a length or a field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dce::rpc {

// A socket bound on this host, as the kernel lists it.
struct bound_socket {
    int family = 0;                      // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> addr{}; // local address, network order (IPv4: the first 4)
    std::uint16_t port = 0;              // local port, host order
    std::uint8_t state = 0;              // TCP state (10 listening; datagram sockets 1 or 7)
    std::uint32_t uid = 0;               // the user that created it
    bool v6only = false;                 // an IPv6 socket said to take IPv6 only (netlink tells)
};

enum class diag_reply {
    more,  // sockets taken; the dump goes on in the next datagram
    done,  // the end of the dump
    error, // an error answer, or octets that are not a reply to request seq
};

// Takes the sockets of one datagram of a dump's reply to request seq (sent from this
// socket) into out.
diag_reply parse_diag_reply(const std::uint8_t *p, std::size_t len, std::uint32_t seq, std::vector<bound_socket> &out);

// One line of /proc/net/udp, udp6, tcp or tcp6 (family AF_INET for the first two kinds'
// plain files, AF_INET6 for the "6" ones); false for the heading or a line that does not
// read as a socket.
bool parse_proc_net_line(const std::string &line, int family, bound_socket &out);

} // namespace dce::rpc
