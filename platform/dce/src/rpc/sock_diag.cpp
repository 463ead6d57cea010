// The kernel's lists of sockets, read: netlink dump replies and /proc/net lines.
#include "rpc/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace dce::rpc {

namespace {

// The attributes behind a socket's record: whether it takes IPv6 only. False when they do
// not fit their room.
bool read_v6only(const std::uint8_t *p, std::size_t len, bool &v6only)
{
    while (len > 0) {
        nlattr a;
        if (len < sizeof a)
            return false;
        std::memcpy(&a, p, sizeof a);
        // A length below the header's own size could stop the walk from advancing, and one above
        // len would lead past the buffer.
        if (a.nla_len < sizeof a || a.nla_len > len)
            return false;
        if ((a.nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY && a.nla_len > sizeof a)
            v6only = p[sizeof a] != 0;
        // Attributes are padded to 4 octets: nla_len 5 steps 8. If the last one has just 5 octets
        // left, the minimum steps 5, so len reaches 0 instead of wrapping.
        std::size_t step = std::min<std::size_t>(NLA_ALIGN(a.nla_len), len);
        p += step;
        len -= step;
    }
    return true;
}

} // namespace

// Walks the messages packed in one datagram. Reaching its end without NLMSG_DONE gives more, as
// does an empty datagram. Sockets appended before an error stay in out, so out holds the full list
// only after done.
diag_reply parse_diag_reply(const std::uint8_t *p, std::size_t len, std::uint32_t seq, std::vector<bound_socket> &out)
{
    while (len > 0) {
        nlmsghdr h;
        if (len < sizeof h)
            return diag_reply::error;
        // Copied rather than cast, since p need not be aligned for the struct.
        std::memcpy(&h, p, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len || h.nlmsg_seq != seq)
            return diag_reply::error;
        if (h.nlmsg_type == NLMSG_DONE)
            return diag_reply::done;
        if (h.nlmsg_type == NLMSG_ERROR)
            return diag_reply::error;
        if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            inet_diag_msg m;
            // The subtraction cannot wrap, because nlmsg_len was checked against the header size
            // above.
            if (h.nlmsg_len - sizeof h < sizeof m)
                return diag_reply::error;
            std::memcpy(&m, p + sizeof h, sizeof m);
            if (m.idiag_family != AF_INET && m.idiag_family != AF_INET6)
                return diag_reply::error;
            bound_socket s;
            s.family = m.idiag_family;
            // For IPv4 the other 12 octets keep the zeros they were initialised with.
            std::memcpy(s.addr.data(), m.id.idiag_src, m.idiag_family == AF_INET ? 4 : 16);
            s.port = ntohs(m.id.idiag_sport);
            s.state = m.idiag_state;
            s.uid = m.idiag_uid;
            // Attributes start after the padded record; a message that ends there passes length 0,
            // which read_v6only accepts and leaves v6only false.
            std::size_t attrs = sizeof h + NLMSG_ALIGN(sizeof m);
            if (!read_v6only(p + attrs, h.nlmsg_len > attrs ? h.nlmsg_len - attrs : 0, s.v6only))
                return diag_reply::error;
            out.push_back(s);
        }
        std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), len);
        p += step;
        len -= step;
    }
    return diag_reply::more;
}

namespace {

// n hex digits from text at *at into v; false when they are not all there.
bool hex_word(const std::string &text, std::size_t &at, std::size_t n, std::uint32_t &v)
{
    // On failure at stays where it was, though v may already be changed.
    if (at + n > text.size())
        return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[at + i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0)
            return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    at += n;
    return true;
}

} // namespace

// Fields are gathered in a local socket and copied to out at the very end, so a refused line
// leaves out untouched.
bool parse_proc_net_line(const std::string &line, int family, bound_socket &out)
{
    if (family != AF_INET && family != AF_INET6)
        return false;
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
        return false;
    if (slot.size() < 2 || slot.back() != ':')
        return false;
    // the address is printed as the words the kernel holds, each in this host's order
    std::size_t words = family == AF_INET ? 1 : 4, at = 0;
    bound_socket s;
    s.family = family;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t v;
        if (!hex_word(local, at, 8, v))
            return false;
        std::memcpy(s.addr.data() + 4 * w, &v, 4);
    }
    std::uint32_t port, st;
    // In 0100007F:0087 the address ends at 8, the colon moves at to 9 and the port to 13, the full
    // length; 0087 gives port 135. Trailing characters are refused.
    if (at >= local.size() || local[at++] != ':' || !hex_word(local, at, 4, port) || at != local.size())
        return false;
    std::size_t sat = 0;
    if (!hex_word(state, sat, 2, st) || sat != state.size())
        return false;
    // Ten digits at most keeps stoull from throwing on overflow; 4294967296 still passes here and
    // is refused by the range test below.
    if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long u = std::stoull(uid);
    if (u > 0xffffffffull)
        return false;
    s.port = static_cast<std::uint16_t>(port);
    s.state = static_cast<std::uint8_t>(st);
    s.uid = static_cast<std::uint32_t>(u);
    out = s;
    return true;
}

} // namespace dce::rpc
