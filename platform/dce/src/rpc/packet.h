// The RPC packets, the same on both transports.
//
//   packet  = header body
//   header  = magic:u32 version:u8 type:u8 flags:u16 activity:uuid seq:u32
//             if_uuid:uuid if_major:u16 if_minor:u16 object:uuid opnum:u32
//             status:u32 body_len:u32                      (76 octets, little-endian)
//   body    = body_len octets (at most dce::rpc::max_body)
//
// A datagram holds exactly one packet; on a stream each packet is sent as it is, the
// header's body_len framing it. A call is named by (activity, seq): an activity is one
// client thread, whose calls come one at a time with rising seq. The client sends
// request and, while waiting, the same request again; the server answers a request it
// is already running with working, one it has answered with the cached response or
// fault, and one it cannot take with reject (status says why); a request older than
// its activity's latest call is a late duplicate and gets no answer. Only packets whose
// activity and seq are the call's are taken by the client.
#pragma once

#include <dce/nbase.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dce::rpc {

constexpr std::uint32_t packet_magic = 0x43524344; // "DCRC"
constexpr std::uint8_t packet_version = 1;
constexpr std::size_t header_size = 76;

enum packet_type : std::uint8_t {
    pkt_request = 0,
    pkt_response = 1,
    pkt_working = 2,
    pkt_fault = 3,  // the operation ran and failed: status
    pkt_reject = 4, // the call was refused before running: status
};

struct header {
    std::uint8_t type = pkt_request;
    std::uint16_t flags = 0;
    uuid_t activity{};
    std::uint32_t seq = 0;
    uuid_t if_uuid{};
    std::uint16_t if_major = 0, if_minor = 0;
    uuid_t object{};
    std::uint32_t opnum = 0;
    std::uint32_t status = 0;
    std::uint32_t body_len = 0;
};

enum class parse_result { ok, short_or_garbled, bad_length };

// Writes header (with body_len = body size) and body into out.
void encode_packet(const header &h, const std::uint8_t *body, std::size_t body_len, std::vector<std::uint8_t> &out);
// Reads the header of a packet of len octets. short_or_garbled: not a packet of ours
// (too short, wrong magic, version or type); bad_length: a header whose body_len is
// above max_body or disagrees with len (h is filled, so a refusal can be addressed).
parse_result decode_header(const std::uint8_t *p, std::size_t len, header &h);
// Reads only a header (stream framing): false when not one of ours or body_len too big.
bool decode_stream_header(const std::uint8_t *p, header &h);

bool same_call(const header &a, const header &b);

} // namespace dce::rpc
