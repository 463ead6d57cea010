// Packets and towers come from the network and from the namespace: the header decoder
// and the tower reader must refuse or read any octets without reading past them.
#include "rpc/packet.h"

#include <dce/rpc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dce::rpc::header h{};
    (void)dce::rpc::decode_header(data, size, h);
    // a stream header is read from a whole header's room (76 octets)
    std::vector<std::uint8_t> head(size + 128, 0);
    if (size)
        std::memcpy(head.data(), data, size);
    dce::rpc::header s{};
    (void)dce::rpc::decode_stream_header(head.data(), s);
    // a tower carries its own length; the reader looks at most 1024 octets into it
    std::vector<idl_byte> tower(size + 1100, 0);
    if (size)
        std::memcpy(tower.data(), data, size);
    rpc_binding_handle_t binding = nullptr;
    unsigned32 st;
    rpc_tower_to_binding(tower.data(), &binding, &st);
    if (st == rpc_s_ok && binding)
        rpc_binding_free(&binding, &st);
    return 0;
}
