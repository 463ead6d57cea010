// Who holds a port of this host: the kernel's socket diagnostics (NETLINK_SOCK_DIAG),
// or /proc/net where those cannot be asked.
#pragma once

#include "rpc/internal.h"
#include "rpc/sock_diag.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace dce::rpc {

// The sockets of transport t bound to port on this host, of both address families:
// datagram sockets in any state, stream sockets that listen. False when neither the
// diagnostics nor /proc/net answered.
bool sockets_on_port(transport t, std::uint16_t port, std::vector<bound_socket> &out);

// The same read from /proc/net/<transport>[6]: what sockets_on_port falls back on.
bool proc_sockets_on_port(transport t, std::uint16_t port, std::vector<bound_socket> &out);

// Whether every socket that could take a packet sent to dest (bound to its address or
// to the wildcard, of either family, however many share the port) belongs to one of
// uids, and there is at least one.
bool only_held_by(const std::vector<bound_socket> &sockets, transport t, const sockaddr_in &dest,
                  const std::vector<uid_t> &uids);

// sockets_on_port and only_held_by; false when the kernel could not be asked.
bool port_held_only_by(transport t, const sockaddr_in &dest, const std::vector<uid_t> &uids);

} // namespace dce::rpc
