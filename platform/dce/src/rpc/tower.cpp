// Towers: the one binary form of a binding with its interface (see <dce/rpc.h>).
#include "handles.h"
#include "internal.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dce::rpc;

namespace {

constexpr std::uint8_t flr_uuid = 0x0d, flr_dg = 0x0a, flr_cn = 0x0b, flr_tcp = 0x07, flr_udp = 0x08, flr_ip = 0x09;
constexpr std::size_t tower_max = 1024;
constexpr unsigned floors_max = 8;

const char *const ndr_syntax = "8a885d04-1ceb-11c9-9fe8-08002b104860";

// Appends one floor as two counted strings, left side then right side. The counts are 16 bits
// wide, so neither side may exceed 65535 octets. The caller has already written the floor count
// that opens the tower.
void put_floor(std::vector<std::uint8_t> &t, const std::vector<std::uint8_t> &lhs, const std::vector<std::uint8_t> &rhs)
{
    writer w(t);
    w.u16(static_cast<std::uint16_t>(lhs.size()));
    for (auto b : lhs)
        w.u8(b);
    w.u16(static_cast<std::uint16_t>(rhs.size()));
    for (auto b : rhs)
        w.u8(b);
}

// Builds a left side of 19 octets: the prefix, 16 for the UUID and 2 for the major version.
// rpc__tower_flr_to_if_id insists on exactly that length. The minor version travels in the right
// side.
std::vector<std::uint8_t> uuid_floor(const uuid_t &u, std::uint16_t major)
{
    std::vector<std::uint8_t> v;
    writer w(v);
    w.u8(flr_uuid);
    w.uuid(u);
    w.u16(major);
    return v;
}

// Low octet first whatever the host's byte order: 0x0102 becomes 02 01.
std::vector<std::uint8_t> u16_le(std::uint16_t x)
{
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)};
}

// Cuts tower octets (at most len) into floors; false when malformed.
bool cut(const std::uint8_t *p, std::size_t len, rpc_tower_ref_t &ref)
{
    // The floors receive pointers into p, not copies, so the buffer must outlive ref. On a false
    // return ref may be partly filled and must not be used.
    reader r(p, len);
    std::uint16_t count;
    if (!r.u16(count) || count == 0 || count > floors_max)
        return false;
    // Follows the reader's position, because the floor pointers are computed from it. It starts
    // past the two octets of the floor count and must advance with each read below.
    std::size_t pos = 2;
    ref.count = count;
    for (unsigned i = 0; i < count; ++i) {
        std::uint16_t l;
        if (!r.u16(l))
            return false;
        pos += 2;
        ref.floor[i].lhs_len = l;
        ref.floor[i].lhs = const_cast<std::uint8_t *>(p + pos);
        std::vector<std::uint8_t> skip;
        // Stepping over the octets one at a time lets the reader check the end of the buffer, so a
        // length that runs past it makes the whole tower malformed.
        for (unsigned k = 0; k < l; ++k) {
            std::uint8_t b;
            if (!r.u8(b))
                return false;
        }
        pos += l;
        if (!r.u16(l))
            return false;
        pos += 2;
        ref.floor[i].rhs_len = l;
        ref.floor[i].rhs = const_cast<std::uint8_t *>(p + pos);
        for (unsigned k = 0; k < l; ++k) {
            std::uint8_t b;
            if (!r.u8(b))
                return false;
        }
        pos += l;
    }
    return true;
}

// The protocol floors of a cut tower: protseq, address text and endpoint text. false
// when the tower is malformed; protseq empty when its family is not ours.
bool describe(const rpc_tower_ref_t &ref, std::string &protseq, std::string &addr, std::string &ep, std::string &other)
{
    // Floors 2, 3 and 4 carry protocol, port and host, and each needs at least the one identifying
    // octet read next. The interface and syntax floors before them are not examined here.
    if (ref.count < 5 || ref.floor[2].lhs_len < 1 || ref.floor[3].lhs_len < 1 || ref.floor[4].lhs_len < 1)
        return false;
    std::uint8_t proto = ref.floor[2].lhs[0], port_id = ref.floor[3].lhs[0], host_id = ref.floor[4].lhs[0];
    char buf[64];
    // The port is high octet first, unlike the floor lengths: 00 87 gives "135". With a right side
    // of another length, ep stays as the caller passed it.
    if (ref.floor[3].rhs_len == 2) {
        std::snprintf(buf, sizeof buf, "%u", ref.floor[3].rhs[0] << 8 | ref.floor[3].rhs[1]);
        ep = buf;
    }
    // The four octets are already in network order, which is what in_addr holds, so they are
    // copied without swapping.
    if (host_id == flr_ip && ref.floor[4].rhs_len == 4) {
        in_addr a;
        std::memcpy(&a, ref.floor[4].rhs, 4);
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, t, sizeof t);
        addr = t;
    }
    // A known protocol without a usable address also leaves protseq empty. Callers treat that
    // differently from a false return: rpc_tower_to_binding reports an unsupported protocol, while
    // get_cds_binding_string prints the numeric form instead.
    protseq.clear();
    if (proto == flr_dg && port_id == flr_udp && host_id == flr_ip && !addr.empty())
        protseq = "ncadg_ip_udp";
    else if (proto == flr_cn && port_id == flr_tcp && host_id == flr_ip && !addr.empty())
        protseq = "ncacn_ip_tcp";
    // Filled in for known protocols too. Connection-oriented TCP over IP would read
    // "protocol-0x0b-0x07-0x09".
    std::snprintf(buf, sizeof buf, "protocol-0x%02x-0x%02x-0x%02x", proto, port_id, host_id);
    other = buf;
    return true;
}

// Finds the length of a tower that comes without one by adding up its own counts, and returns 0
// when it is malformed. A tower made by rpc_tower_vector_from_binding has 2 octets of count, two
// floors of 25, two of 7 and one of 9, which gives 75.
std::size_t tower_length(const std::uint8_t *p)
{
    // walk the floors without knowing the buffer's end; bounded by tower_max
    rpc_tower_ref_t ref{};
    std::size_t len = 2;
    std::uint16_t count = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    if (count == 0 || count > floors_max)
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        for (int side = 0; side < 2; ++side) {
            // Tested before the two length octets are read, so that the walk itself never reads
            // beyond tower_max octets.
            if (len + 2 > tower_max)
                return 0;
            std::size_t l = static_cast<std::size_t>(p[len] | p[len + 1] << 8);
            len += 2 + l;
            if (len > tower_max)
                return 0;
        }
    }
    return cut(p, len, ref) ? len : 0;
}

} // namespace

extern "C" {

// Writes five floors in a fixed order: interface, transfer syntax, protocol, port and host.
// describe finds the last three by position, so the order must not change. On success the caller
// owns the vector and releases it with rpc_tower_vector_free; on failure *vec stays null.
void rpc_tower_vector_from_binding(rpc_if_handle_t ifs, rpc_binding_handle_t b, rpc_tower_vector_p_t *vec,
                                   unsigned32 *status)
{
    *vec = nullptr;
    if (!ifs) {
        set_status(status, rpc_s_unknown_if);
        return;
    }
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    transport t;
    if (!protseq_transport(b->protseq, t)) {
        set_status(status, rpc_s_protseq_not_supported);
        return;
    }
    sockaddr_in sa;
    // The address conversion is given a port text even when the binding has no endpoint. The "1"
    // is only a filler and never reaches the tower, because the port is set to 0 below.
    if (!to_sockaddr(b->netaddr, b->endpoint.empty() ? "1" : b->endpoint, sa)) {
        set_status(status, rpc_s_inval_net_addr);
        return;
    }
    std::uint16_t port = b->endpoint.empty() ? 0 : ntohs(sa.sin_port);
    std::vector<std::uint8_t> tw;
    // The count must equal the number of put_floor calls that follow.
    writer(tw).u16(5);
    put_floor(tw, uuid_floor(ifs->id, if_major(*ifs)), u16_le(if_minor(*ifs)));
    uuid_t ndr;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(ndr_syntax), &ndr, &st);
    put_floor(tw, uuid_floor(ndr, 2), u16_le(0));
    put_floor(tw, {t == transport::udp ? flr_dg : flr_cn}, u16_le(0));
    put_floor(tw, {t == transport::udp ? flr_udp : flr_tcp},
              {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
    std::vector<std::uint8_t> ip(4);
    std::memcpy(ip.data(), &sa.sin_addr, 4);
    put_floor(tw, {flr_ip}, ip);

    auto *v = static_cast<rpc_tower_vector_t *>(std::malloc(sizeof(rpc_tower_vector_t)));
    // The octets sit in the same block as their header, so a single free releases a tower.
    auto *twr = static_cast<twr_t *>(std::malloc(sizeof(twr_t) + tw.size()));
    if (!v || !twr) {
        // Either allocation may have failed; freeing a null pointer does nothing.
        std::free(v);
        std::free(twr);
        set_status(status, rpc_s_no_memory);
        return;
    }
    twr->tower_length = static_cast<unsigned32>(tw.size());
    std::memcpy(twr->tower_octet_string, tw.data(), tw.size());
    v->count = 1;
    v->tower[0] = twr;
    *vec = v;
    set_status(status, rpc_s_ok);
}

// Accepts a null vector, and clears the caller's pointer so that a repeated call does nothing.
void rpc_tower_vector_free(rpc_tower_vector_p_t *vec, unsigned32 *status)
{
    if (vec && *vec) {
        for (unsigned32 i = 0; i < (*vec)->count; ++i)
            std::free((*vec)->tower[i]);
        std::free(*vec);
        *vec = nullptr;
    }
    set_status(status, rpc_s_ok);
}

void rpc_tower_to_binding(idl_byte *tower, rpc_binding_handle_t *binding, unsigned32 *status)
{
    *binding = nullptr;
    std::size_t len = tower ? tower_length(tower) : 0;
    rpc_tower_ref_t ref{};
    std::string protseq, addr, ep, other;
    // The order matters: cut needs the length found first, and describe needs the floors that cut
    // filled in. The texts are copies, so the binding does not depend on the caller's tower
    // afterwards.
    if (!len || !cut(tower, len, ref) || !describe(ref, protseq, addr, ep, other)) {
        set_status(status, ept_s_invalid_entry);
        return;
    }
    if (protseq.empty()) {
        set_status(status, rpc_s_protseq_not_supported);
        return;
    }
    auto *b = new rpc_binding_rep_s;
    dce::handles::opened(dce::handles::binding);
    b->protseq = protseq;
    b->netaddr = addr;
    // Port 0 stands for a binding without an endpoint, which mirrors how
    // rpc_tower_vector_from_binding writes one.
    b->endpoint = ep == "0" ? "" : ep;
    *binding = b;
    set_status(status, rpc_s_ok);
}

void rpc__tower_to_tower_ref(idl_byte *counted, rpc_tower_ref_p_t *ref, unsigned32 *status)
{
    *ref = nullptr;
    if (!counted) {
        set_status(status, ept_s_invalid_entry);
        return;
    }
    unsigned32 len;
    // The length precedes the octets in host byte order. It is copied out because the input need
    // not be aligned for a 32-bit read.
    std::memcpy(&len, counted, sizeof len);
    if (len < 2 || len > tower_max) {
        set_status(status, ept_s_invalid_entry);
        return;
    }
    auto *r = new rpc_tower_ref_t{};
    // The floors will point into this private copy, so the result stays usable after the caller's
    // input is gone. rpc__tower_ref_free releases both.
    r->octets = static_cast<idl_byte *>(std::malloc(len));
    if (!r->octets) {
        delete r;
        set_status(status, rpc_s_no_memory);
        return;
    }
    std::memcpy(r->octets, counted + sizeof len, len);
    if (!cut(r->octets, len, *r)) {
        std::free(r->octets);
        delete r;
        set_status(status, ept_s_invalid_entry);
        return;
    }
    *ref = r;
    set_status(status, rpc_s_ok);
}

void rpc__tower_flr_to_if_id(rpc_tower_ref_p_t ref, rpc_if_id_t *if_id, unsigned32 *status)
{
    // The lengths are tested before the first octet is read, so an empty left side is refused
    // without being touched.
    if (!ref || ref->count < 1 || ref->floor[0].lhs_len != 19 || ref->floor[0].lhs[0] != flr_uuid ||
        ref->floor[0].rhs_len != 2) {
        set_status(status, ept_s_invalid_entry);
        return;
    }
    // Skips the prefix octet; the other 18 are the 16 of the UUID and the 2 of the major version.
    reader r(ref->floor[0].lhs + 1, 18);
    reader m(ref->floor[0].rhs, 2);
    if (!r.uuid(if_id->uuid) || !r.u16(if_id->vers_major) || !m.u16(if_id->vers_minor)) {
        set_status(status, ept_s_invalid_entry);
        return;
    }
    set_status(status, rpc_s_ok);
}

void rpc__tower_ref_free(rpc_tower_ref_p_t *ref, unsigned32 *status)
{
    if (ref && *ref) {
        // The octets came from malloc and the structure from new, so each is released its own way,
        // octets first while the structure can still be read.
        std::free((*ref)->octets);
        delete *ref;
        *ref = nullptr;
    }
    set_status(status, rpc_s_ok);
}

// Reads 16 octets with the high octet of each field first, so 12 34 56 78 gives a time_low of
// 0x12345678 on any host. No length is passed, so the caller must ensure that all 16 are there.
// This is the inverse of encode_uuid.
void rpc__nsuuid_to_uuid(idl_byte *ns, uuid_t *u, unsigned32 *status)
{
    if (!ns) {
        set_status(status, uuid_s_invalid_string_uuid);
        return;
    }
    u->time_low = static_cast<unsigned32>(ns[0]) << 24 | static_cast<unsigned32>(ns[1]) << 16 |
                  static_cast<unsigned32>(ns[2]) << 8 | ns[3];
    u->time_mid = static_cast<unsigned16>(ns[4] << 8 | ns[5]);
    u->time_hi_and_version = static_cast<unsigned16>(ns[6] << 8 | ns[7]);
    u->clock_seq_hi_and_reserved = ns[8];
    u->clock_seq_low = ns[9];
    std::memcpy(u->node, ns + 10, 6);
    set_status(status, uuid_s_ok);
}

// Returns 1 when the text was written and 0 otherwise. The buffer must have room for 256
// characters, since that is the limit used below.
int get_cds_binding_string(idl_byte *octets, unsigned32 length, char *buffer)
{
    rpc_tower_ref_t ref{};
    std::string protseq, addr, ep, other;
    if (!octets || !buffer || length > tower_max || !cut(octets, length, ref) ||
        !describe(ref, protseq, addr, ep, other))
        return 0;
    int n = protseq.empty() ? std::snprintf(buffer, 256, "%s:%s[%s]", other.c_str(), addr.c_str(), ep.c_str())
                            : std::snprintf(buffer, 256, "%s:%s[%s]", protseq.c_str(), addr.c_str(), ep.c_str());
    // snprintf returns the length the full text would have had, so 256 or more means that it was
    // cut short, which counts as failure.
    return n > 0 && n < 256;
}

} // extern "C"
