// Protocol sequences and local network addresses.
#include "internal.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <cstring>

using namespace dce::rpc;

namespace dce::rpc {

// Decides which protocol sequences the process offers, and hands lists of them and of the host's
// IPv4 addresses to C callers. protseq_transport knows the two names that have a transport, and
// offered_protseqs narrows those by the environment anew on each call, so the inquiry and the
// validity test follow the same list. The returned vectors are single calloc blocks pointing to
// separately allocated strings; the caller owns them until it passes them to the matching free
// function.
bool protseq_transport(const std::string &protseq, transport &t)
{
    if (protseq == "ncadg_ip_udp") {
        t = transport::udp;
        return true;
    }
    if (protseq == "ncacn_ip_tcp") {
        t = transport::tcp;
        return true;
    }
    return false;
}

bool known_protseq_syntax(const std::string &protseq)
{
    return protseq.compare(0, 6, "ncacn_") == 0 || protseq.compare(0, 6, "ncadg_") == 0 ||
           protseq.compare(0, 6, "ncalrpc") == 0;
}

// With the variable unset or empty both names are offered, TCP first. Names in it that are not in
// the table are ignored, so a list holding only such names gives an empty result, which
// rpc_network_inq_protseqs reports as rpc_s_no_protseqs.
std::vector<std::string> offered_protseqs()
{
    static const char *const all[] = {"ncacn_ip_tcp", "ncadg_ip_udp"};
    const char *env = std::getenv("RPC_SUPPORTED_PROTSEQS");
    std::vector<std::string> out;
    for (const char *p : all) {
        if (env && *env) {
            // Colons around both strings let only whole names match: the value ncacn_ip_tcp
            // becomes :ncacn_ip_tcp:, which does not contain :ncadg_ip_udp:, so UDP is left out.
            std::string list = std::string(":") + env + ":";
            if (list.find(std::string(":") + p + ":") == std::string::npos)
                continue;
        }
        out.push_back(p);
    }
    return out;
}

} // namespace dce::rpc

extern "C" {

void rpc_network_inq_protseqs(rpc_protseq_vector_p_t *vec, unsigned32 *status)
{
    *vec = nullptr;
    auto names = offered_protseqs();
    if (names.empty()) {
        set_status(status, rpc_s_no_protseqs);
        return;
    }
    auto *v = static_cast<rpc_protseq_vector_t *>(
        std::calloc(1, sizeof(rpc_protseq_vector_t) + names.size() * sizeof(unsigned_char_p_t)));
    if (!v) {
        set_status(status, rpc_s_no_memory);
        return;
    }
    for (const auto &n : names) {
        v->protseq[v->count] = dup_string(n);
        if (!v->protseq[v->count]) {
            rpc_protseq_vector_free(&v, nullptr);
            set_status(status, rpc_s_no_memory);
            return;
        }
        // Counted only once its string is stored, so the free after a failed copy walks over
        // filled entries alone.
        ++v->count;
    }
    *vec = v;
    set_status(status, rpc_s_ok);
}

void rpc_protseq_vector_free(rpc_protseq_vector_p_t *vec, unsigned32 *status)
{
    if (vec && *vec) {
        for (unsigned32 i = 0; i < (*vec)->count; ++i)
            std::free((*vec)->protseq[i]);
        std::free(*vec);
        *vec = nullptr;
    }
    set_status(status, rpc_s_ok);
}

// The result and the status answer different questions: ncacn_np has a known prefix but is not
// offered, so it gives false with rpc_s_ok, while http gives false with rpc_s_invalid_rpc_protseq.
boolean32 rpc_network_is_protseq_valid(unsigned_char_p_t protseq, unsigned32 *status)
{
    std::string p = protseq ? reinterpret_cast<const char *>(protseq) : "";
    transport t;
    if (!protseq_transport(p, t) && !known_protseq_syntax(p)) {
        set_status(status, rpc_s_invalid_rpc_protseq);
        return false;
    }
    set_status(status, rpc_s_ok);
    for (const auto &o : offered_protseqs())
        if (o == p)
            return true;
    return false;
}

void rpc_network_inq_local_netaddrs(unsigned32 family, rpc_netaddr_vector_p_t *vec, unsigned32 *status)
{
    *vec = nullptr;
    if (family != 2) {
        set_status(status, rpc_s_invalid_naf_id);
        return;
    }
    ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) != 0) {
        set_status(status, rpc_s_cant_inq_socket);
        return;
    }
    std::vector<std::string> addrs, loop;
    for (ifaddrs *i = ifs; i; i = i->ifa_next) {
        // getifaddrs can list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        (i->ifa_flags & IFF_LOOPBACK ? loop : addrs).push_back(buf);
    }
    freeifaddrs(ifs);
    // Loopback addresses go last, so a caller taking the first entry gets one other hosts might
    // reach, if there is one.
    addrs.insert(addrs.end(), loop.begin(), loop.end());
    auto *v = static_cast<rpc_netaddr_vector_t *>(
        std::calloc(1, sizeof(rpc_netaddr_vector_t) + addrs.size() * sizeof(unsigned_char_p_t)));
    if (!v) {
        set_status(status, rpc_s_no_memory);
        return;
    }
    for (const auto &a : addrs) {
        v->netaddr[v->len] = dup_string(a);
        if (!v->netaddr[v->len]) {
            rpc_netaddr_vector_free(&v, nullptr);
            set_status(status, rpc_s_no_memory);
            return;
        }
        ++v->len;
    }
    *vec = v;
    set_status(status, rpc_s_ok);
}

void rpc_netaddr_vector_free(rpc_netaddr_vector_p_t *vec, unsigned32 *status)
{
    if (vec && *vec) {
        for (unsigned32 i = 0; i < (*vec)->len; ++i)
            std::free((*vec)->netaddr[i]);
        std::free(*vec);
        *vec = nullptr;
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
