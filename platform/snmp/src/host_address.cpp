// The host's own IPv4 address, as the framework hands it to agents.
#include <ssa/subagent.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

/* The host's own name first; when it does not resolve to IPv4, the first interface
 * that is up and not loopback. */
extern "C" int32_t get_my_ip_address(uint8_t *address, char *error_text)
{
    if (address == nullptr)
        return -1;
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo *res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
            const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
            std::memcpy(address, &sin->sin_addr, 4);
            freeaddrinfo(res);
            return 0;
        }
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            std::memcpy(address, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
            freeifaddrs(list);
            return 0;
        }
        freeifaddrs(list);
    }
    if (error_text != nullptr)
        std::snprintf(error_text, SSA_ERROR_TEXT_MAX, "no IPv4 address for host %s", host);
    return -1;
}
