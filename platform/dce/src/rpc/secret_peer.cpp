// Who may receive a call's secret: for an authenticated call root or the installation's
// owner (the owner of its cell store, as whom every server of the installation runs);
// for a binding marked with rpc_binding_set_server_user_np that user.
#include "rpc/secret_peer.h"
#include "rpc/port_holders.h"

#include <cell/store.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/stat.h>

#include <algorithm>

namespace dce::rpc {

namespace {

// Whether a is an address of this host (loopback, the host's own, any interface's): the
// only ones whose holders can be asked. When the interfaces cannot be listed it counts as
// one, so the check is made (and finds nobody) rather than skipped.
bool address_of_this_host(const in_addr &a)
{
    std::uint32_t h = ntohl(a.s_addr);
    if ((h >> 24) == 127 || h == INADDR_ANY)
        return true;
    in_addr own;
    if (inet_pton(AF_INET, host_address().c_str(), &own) == 1 && own.s_addr == a.s_addr)
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return true;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    freeifaddrs(list);
    return found;
}

} // namespace

secret_rule secret_rule_of(const rpc_binding_rep_s &b, const sockaddr_in &dest)
{
    secret_rule r;
    if ((!b.has_auth && !b.has_server_user) || !address_of_this_host(dest.sin_addr))
        return r;
    r.check = true;
    if (b.has_auth) {
        r.uids.push_back(0);
        struct stat st;
        if (::stat(cell::thread_default_path().c_str(), &st) == 0 && st.st_uid != 0)
            r.uids.push_back(st.st_uid);
    }
    if (b.has_server_user) {
        uid_t u = static_cast<uid_t>(b.server_user);
        if (!b.has_auth || std::find(r.uids.begin(), r.uids.end(), u) != r.uids.end())
            r.uids.assign(1, u);
        else
            r.uids.clear(); // nobody may take both: nothing is sent
    }
    return r;
}

bool may_send_secret(const secret_rule &rule, transport t, const sockaddr_in &dest)
{
    return !rule.check || (!rule.uids.empty() && port_held_only_by(t, dest, rule.uids));
}

} // namespace dce::rpc

extern "C" void rpc_binding_set_server_user_np(rpc_binding_handle_t b, unsigned32 uid, unsigned32 *status)
{
    using namespace dce::rpc;
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (b->server_side) {
        set_status(status, rpc_s_wrong_kind_of_binding);
        return;
    }
    b->has_server_user = true;
    b->server_user = uid;
    set_status(status, rpc_s_ok);
}
