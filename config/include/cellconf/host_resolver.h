/* Host-name resolution behind one seam (IPv4). Production asks the system
 * (getaddrinfo, getnameinfo, getifaddrs); a test installs a table of its own. */
#ifndef CELLCONF_HOST_RESOLVER_H
#define CELLCONF_HOST_RESOLVER_H

#include <string>
#include <vector>

class HostResolver {
  public:
    virtual ~HostResolver() = default;
    /* First IPv4 address of `name` (dotted) and its official name; false when unknown. */
    virtual bool AddressOf(const std::string &name, std::string *address, std::string *official) const = 0;
    /* Official name of a dotted IPv4 address; false when unknown. */
    virtual bool NameOf(const std::string &address, std::string *name) const = 0;
    /* The host's own IPv4 addresses, in order. */
    virtual std::vector<std::string> LocalAddresses() const = 0;
};

/* The resolver in use. */
const HostResolver &CurrentHostResolver();
/* Installs `resolver` (not owned; null puts the system's back). */
void SetHostResolver(const HostResolver *resolver);

#endif
