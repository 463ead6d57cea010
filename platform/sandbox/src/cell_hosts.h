// The hosts of a sandboxed cell of several: each a network namespace held by a process
// of the sandbox, with an address of 192.0.2.0/24 on a bridge of the sandbox's own
// network namespace, an installation of its own and the cell-wide store they share.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox_cell {

struct Host {
    std::string name;
    std::string address;
    std::string dcelocal;
    pid_t holder = 0; // the process whose network namespace is the host's
};

// "a,b,c": host names of letters, digits and '-' (at most 8 hosts); false with a reason.
bool parse(const std::string &arg, std::vector<std::string> &names, std::string &err);

// Inside the sandbox (its PID 1, in its network and mount namespaces): makes the
// bridge, one namespace per host with its address, an installation per host under root
// (laid out by lay_out) and the cell-wide store's directory; writes root/cellhosts (one
// "name address holder-pid dcelocal" line a host) and root/hosts, which is mounted over
// /etc/hosts. Sets DCEHOST_CELL_HOSTS and DCEHOST_CELL_STORE for every process started
// afterwards. False with a reason when it cannot; unsupported then says that the kernel
// or the tools lack what it needs (bridges, veth pairs, network namespaces).
bool make(const std::vector<std::string> &names, const std::string &root,
          void (*lay_out)(const std::string &installation), std::vector<Host> &hosts, bool &unsupported,
          std::string &err);

// The hosts named in the file that DCEHOST_CELL_HOSTS names; false with a reason.
bool read_hosts(std::vector<Host> &hosts, std::string &err);

} // namespace sandbox_cell
