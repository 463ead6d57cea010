// The system's host-name resolver (IPv4), and the seam that replaces it.
#include "cellconf/host_resolver.h"

#include <atomic>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Looks up names and addresses with the system's IPv4 calls unless another HostResolver has been
// installed. Callers get the one in force from CurrentHostResolver, which reads an atomic pointer
// and falls back to the system resolver when it is null, so SetHostResolver(nullptr) restores the
// default. The pointer is not owned: an installed resolver must outlive every use of the reference
// handed out.
class SystemResolver final : public HostResolver {
  public:
    bool AddressOf(const std::string &name, std::string *address, std::string *official) const override
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo *res = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
            return false;
        char text[INET_ADDRSTRLEN];
        const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
        bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
        // The outputs are written only on success, so a failed lookup leaves the caller's strings
        // as they were. Without a canonical name, the name asked for stands in.
        if (ok) {
            *address = text;
            *official = res->ai_canonname ? res->ai_canonname : name;
        }
        freeaddrinfo(res);
        return ok;
    }

    bool NameOf(const std::string &address, std::string *name) const override
    {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
            return false;
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would hand back
        // the digits as if they were a name.
        if (getnameinfo(reinterpret_cast<sockaddr *>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
            0)
            return false;
        *name = host;
        return true;
    }

    std::vector<std::string> LocalAddresses() const override
    {
        std::vector<std::string> out, loopback;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0)
            return out;
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            // getifaddrs may list an interface with a null ifa_addr, so that test has to come
            // before the family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            char text[INET_ADDRSTRLEN];
            const auto *sin = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                continue;
            (i->ifa_flags & IFF_LOOPBACK ? loopback : out).push_back(text);
        }
        freeifaddrs(list);
        // Interfaces listed as lo, eth0 come out as eth0, lo. get_local_IP_host takes the first
        // address that has a name, so loopback is chosen only when no other one has.
        out.insert(out.end(), loopback.begin(), loopback.end()); // loopback last
        return out;
    }
};

const SystemResolver system_resolver;
std::atomic<const HostResolver *> installed{nullptr};

} // namespace

const HostResolver &CurrentHostResolver()
{
    const HostResolver *r = installed.load();
    return r ? *r : system_resolver;
}

void SetHostResolver(const HostResolver *resolver) { installed.store(resolver); }
