// rpcprobe [-h host] <string-binding | if-uuid,major.minor>: asks a server whether it
// listens, as the suite's listening probes do (shortest communications time-out). A
// server named by its interface is looked up in the endpoint map (exact version) of this
// host, or of the host -h names (its endpoint mapper answers). Prints
// "<binding>: listening" and exits 0, or "<binding>: not listening (<status text>)" and 1.
#include "status_text.h"

#include <dce/rpc.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

rpc_binding_handle_t by_interface(const std::string &arg, const std::string &host, unsigned32 &st)
{
    auto comma = arg.find(','), dot = arg.find('.', comma);
    rpc_if_id_t id{};
    std::string u = arg.substr(0, comma);
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(u.c_str()), &id.uuid, &st);
    if (st != uuid_s_ok || dot == std::string::npos)
        return nullptr;
    id.vers_major = static_cast<unsigned16>(std::stoi(arg.substr(comma + 1, dot - comma - 1)));
    id.vers_minor = static_cast<unsigned16>(std::stoi(arg.substr(dot + 1)));
    rpc_binding_handle_t map = nullptr;
    if (!host.empty()) {
        std::string text = "ncadg_ip_udp:" + host;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(text.data()), &map, &st);
        if (st != rpc_s_ok)
            return nullptr;
        rpc_mgmt_set_com_timeout(map, rpc_c_binding_min_timeout, &st);
    }
    rpc_ep_inq_handle_t ctx;
    rpc_mgmt_ep_elt_inq_begin(map, rpc_c_ep_match_by_if, &id, rpc_c_vers_exact, nullptr, &ctx, &st);
    if (map)
        rpc_binding_free(&map, nullptr);
    if (st != rpc_s_ok)
        return nullptr;
    rpc_binding_handle_t b = nullptr;
    rpc_mgmt_ep_elt_inq_next(ctx, nullptr, &b, nullptr, nullptr, &st);
    unsigned32 ignored;
    rpc_mgmt_ep_elt_inq_done(&ctx, &ignored);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    std::string host;
    if (argc == 4 && std::strcmp(argv[1], "-h") == 0) {
        host = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: rpcprobe [-h host] <string-binding | if-uuid,major.minor>\n");
        return 2;
    }
    std::string arg = argv[1];
    unsigned32 st;
    rpc_binding_handle_t b = nullptr;
    if (arg.find(':') == std::string::npos && arg.find(',') != std::string::npos)
        b = by_interface(arg, host, st);
    else
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(argv[1]), &b, &st);
    if (!b) {
        std::printf("%s: not listening (%s)\n", argv[1], status_text(st).c_str());
        return 1;
    }
    rpc_mgmt_set_com_timeout(b, rpc_c_binding_min_timeout, &st);
    unsigned_char_p_t s = nullptr;
    rpc_binding_to_string_binding(b, &s, &st);
    std::string shown = s ? reinterpret_cast<char *>(s) : argv[1];
    rpc_string_free(&s, &st);
    bool yes = rpc_mgmt_is_server_listening(b, &st);
    rpc_binding_free(&b, nullptr);
    if (yes && st == rpc_s_ok) {
        std::printf("%s: listening\n", shown.c_str());
        return 0;
    }
    std::printf("%s: not listening (%s)\n", shown.c_str(), status_text(st).c_str());
    return 1;
}
