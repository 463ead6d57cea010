// dcecellhost <host> [--] command [args...]
//
// Inside a sandboxed cell of several hosts (dcesandbox --cell-hosts): runs the command on
// the host named, in its network namespace, with DCELOCAL set to its installation and
// DCEHOST_HOST_ADDRESS to its address, so the servers it starts listen there and its
// calls leave from there. Exit status: the command's; 2 for a host not in the cell.
#include "cell_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    int i = 2;
    if (argc > 2 && std::strcmp(argv[2], "--") == 0)
        ++i;
    if (argc <= i) {
        std::fprintf(stderr, "usage: dcecellhost <host> [--] command [args...]\n");
        return 2;
    }
    std::vector<sandbox_cell::Host> hosts;
    std::string err;
    if (!sandbox_cell::read_hosts(hosts, err)) {
        std::fprintf(stderr, "dcecellhost: %s\n", err.c_str());
        return 2;
    }
    const sandbox_cell::Host *host = nullptr;
    for (const auto &h : hosts)
        if (h.name == argv[1])
            host = &h;
    if (!host) {
        std::fprintf(stderr, "dcecellhost: %s: not a host of the cell\n", argv[1]);
        return 2;
    }
    std::string ns = "/proc/" + std::to_string(host->holder) + "/ns/net";
    int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "dcecellhost: %s: %s\n", ns.c_str(), std::strerror(errno));
        return 1;
    }
    close(fd);
    setenv("DCELOCAL", host->dcelocal.c_str(), 1);
    setenv("DCEHOST_HOST_ADDRESS", host->address.c_str(), 1);
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "dcecellhost: %s: %s\n", argv[i], std::strerror(errno));
    return 127;
}
