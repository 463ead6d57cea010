// The client side of a call: send the request, resend it while waiting, take only the
// packets of this call, give up when the server shows no sign of life.
#include "auth.h"
#include "fault.h"
#include "internal.h"
#include "packet.h"
#include "secret_peer.h"

#include <fcntl.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

using namespace dce::rpc;
using clock_type = std::chrono::steady_clock;

namespace dce::rpc {

stats &process_stats()
{
    static stats s;
    return s;
}

namespace {
std::atomic<unsigned> forks{0};
}

unsigned fork_count()
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
    return forks.load(std::memory_order_relaxed) + 1;
}

long com_timeout_ms(unsigned level)
{
    static const long ms[] = {2000, 3000, 4000, 6000, 10000, 30000, 60000, 120000, 240000, 480000};
    return level < 10 ? ms[level] : 0;
}

} // namespace dce::rpc

namespace {

// first resend after this long, then doubling up to the cap
constexpr long first_resend_ms = 250;
constexpr long max_resend_ms = 1000;
// a waiting client looks at its clocks at least this often
constexpr long wake_ms = 50;

std::atomic<std::uint32_t> next_seq{1};

// Connected datagram sockets of this thread, one per server address, so that only the
// server's own replies reach us.
struct udp_cache {
    std::map<std::pair<std::uint32_t, std::uint16_t>, int> fds;
    ~udp_cache()
    {
        for (auto &e : fds)
            close(e.second);
    }
};
thread_local udp_cache udp_sockets;
thread_local unsigned udp_sockets_forks = 0;

// Each thread calls under an activity of its own (a forked child under a new one): its
// calls come one at a time, so the server keeps only the latest call of an activity.
const uuid_t &thread_activity()
{
    thread_local uuid_t act;
    thread_local unsigned made = 0; // fork_count() when made
    if (made != fork_count()) {
        unsigned32 st;
        uuid_create(&act, &st);
        made = fork_count();
    }
    return act;
}

int udp_socket_for(const sockaddr_in &sa)
{
    if (udp_sockets_forks != fork_count()) { // a forked child must not share the parent's sockets
        udp_sockets.fds.clear();
        udp_sockets_forks = fork_count();
    }
    auto key = std::make_pair(sa.sin_addr.s_addr, sa.sin_port);
    auto it = udp_sockets.fds.find(key);
    if (it != udp_sockets.fds.end())
        return it->second;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{0, wake_ms * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    udp_sockets.fds[key] = fd;
    return fd;
}

void drop_udp_socket(const sockaddr_in &sa)
{
    auto it = udp_sockets.fds.find(std::make_pair(sa.sin_addr.s_addr, sa.sin_port));
    if (it != udp_sockets.fds.end()) {
        close(it->second);
        udp_sockets.fds.erase(it);
    }
}

long ms_until(clock_type::time_point t)
{
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_type::now()).count();
    return d < 0 ? 0 : d;
}

// What the reply loop learned from one packet.
enum class outcome { none, working, done };

outcome take_packet(const header &req, const std::uint8_t *p, std::size_t len, std::vector<std::uint8_t> &out,
                    unsigned32 &status)
{
    header h;
    if (decode_header(p, len, h) != parse_result::ok || !same_call(h, req))
        return outcome::none;
    process_stats().pkts_in++;
    switch (h.type) {
    case pkt_working:
        return outcome::working;
    case pkt_response:
        out.assign(p + header_size, p + len);
        status = rpc_s_ok;
        return outcome::done;
    case pkt_fault:
    case pkt_reject:
        status = h.status ? h.status : rpc_s_call_failed;
        return outcome::done;
    default:
        return outcome::none;
    }
}

unsigned32 call_udp(const sockaddr_in &sa, const header &req, const std::vector<std::uint8_t> &packet, long timeout_ms,
                    const secret_rule &rule, std::vector<std::uint8_t> &out)
{
    int fd = udp_socket_for(sa);
    if (fd < 0)
        return rpc_s_cant_create_socket;
    thread_local std::vector<std::uint8_t> buf(header_size + max_body + 1);
    auto last_life = clock_type::now();
    long resend = first_resend_ms;
    while (true) {
        // every request, resent ones too: the server may have ended since the last
        if (!may_send_secret(rule, transport::udp, sa))
            return rpc_s_comm_failure;
        if (send(fd, packet.data(), packet.size(), 0) < 0 && errno != ECONNREFUSED) {
            drop_udp_socket(sa);
            return rpc_s_comm_failure;
        }
        process_stats().pkts_out++;
        auto next_send = clock_type::now() + std::chrono::milliseconds(resend);
        resend = std::min(resend * 2, max_resend_ms);
        while (true) {
            if (timeout_ms && clock_type::now() >= last_life + std::chrono::milliseconds(timeout_ms))
                return rpc_s_comm_failure;
            ssize_t got = recv(fd, buf.data(), buf.size(), 0);
            if (got < 0) {
                if (errno == ECONNREFUSED) { // nobody listens at that port
                    drop_udp_socket(sa);
                    return rpc_s_comm_failure;
                }
                if (clock_type::now() >= next_send)
                    break; // resend
                continue;
            }
            unsigned32 status = rpc_s_ok;
            switch (take_packet(req, buf.data(), static_cast<std::size_t>(got), out, status)) {
            case outcome::done:
                return status;
            case outcome::working:
                last_life = clock_type::now();
                break;
            case outcome::none:
                break;
            }
        }
    }
}

bool send_all(int fd, const std::uint8_t *p, std::size_t len)
{
    while (len) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                poll(&pfd, 1, 1000);
                continue;
            }
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Stream connections of this thread, one per server address, kept between calls; each
// keeps the octets of a packet not yet whole.
struct tcp_conn {
    int fd = -1;
    std::vector<std::uint8_t> pending;
    long recv_timeout_ms = 0;   // what SO_RCVTIMEO holds (0: none)
    std::vector<uid_t> holders; // checked at connect: the server runs as one of these
};
struct tcp_cache {
    std::map<std::pair<std::uint32_t, std::uint16_t>, tcp_conn> conns;
    ~tcp_cache()
    {
        for (auto &e : conns)
            close(e.second.fd);
    }
};
thread_local tcp_cache tcp_conns;
thread_local unsigned tcp_conns_forks = 0;

int tcp_connect(const sockaddr_in &sa, long timeout_ms)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        pollfd pfd{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (errno != EINPROGRESS || poll(&pfd, 1, timeout_ms ? static_cast<int>(timeout_ms) : -1) <= 0 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); // replies are waited for in recv
    return fd;
}

enum class tcp_result { done, lost };

// One exchange on an open connection: lost when the connection broke (the caller may
// retry on a new one), done otherwise with *status set. A stream loses nothing, so the
// request is sent once; the server's working replies show that a long call is alive.
tcp_result exchange_tcp(tcp_conn &c, const header &req, const std::vector<std::uint8_t> &packet, long timeout_ms,
                        std::vector<std::uint8_t> &out, unsigned32 &status)
{
    if (!send_all(c.fd, packet.data(), packet.size()))
        return tcp_result::lost;
    process_stats().pkts_out++;
    auto last_life = clock_type::now();
    while (true) {
        auto give_up = last_life + std::chrono::milliseconds(timeout_ms);
        int wait = -1;
        if (timeout_ms) {
            if (clock_type::now() >= give_up) {
                status = rpc_s_comm_failure;
                return tcp_result::done;
            }
            wait = static_cast<int>(std::max(1L, ms_until(give_up)));
        }
        long limit = wait < 0 ? 0 : std::min<long>(wait, wake_ms * 20);
        if (limit != c.recv_timeout_ms) {
            timeval tv{limit / 1000, (limit % 1000) * 1000};
            setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            c.recv_timeout_ms = limit;
        }
        std::uint8_t chunk[16384];
        ssize_t got = recv(c.fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue; // the time-out is looked at above
        if (got <= 0)
            return tcp_result::lost; // closed or reset
        c.pending.insert(c.pending.end(), chunk, chunk + got);
        std::size_t used = 0;
        outcome o = outcome::none;
        while (c.pending.size() - used >= header_size) {
            header h;
            if (!decode_stream_header(c.pending.data() + used, h))
                return tcp_result::lost; // not our protocol: the stream is lost
            std::size_t whole = header_size + h.body_len;
            if (c.pending.size() - used < whole)
                break;
            o = take_packet(req, c.pending.data() + used, whole, out, status);
            used += whole;
            if (o == outcome::done)
                break;
            if (o == outcome::working)
                last_life = clock_type::now();
        }
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
        if (o == outcome::done)
            return tcp_result::done;
    }
}

unsigned32 call_tcp(const sockaddr_in &sa, const header &req, const std::vector<std::uint8_t> &packet, long timeout_ms,
                    const secret_rule &rule, std::vector<std::uint8_t> &out)
{
    if (tcp_conns_forks != fork_count()) { // a forked child must not share the parent's connections
        tcp_conns.conns.clear();
        tcp_conns_forks = fork_count();
    }
    auto key = std::make_pair(sa.sin_addr.s_addr, sa.sin_port);
    // a kept connection may have been closed by the server meanwhile: then try once
    // more on a new one (the server knows the call if it got it: it runs once)
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = tcp_conns.conns.find(key);
        // a connection stays with the process that accepted it: checked once, at connect;
        // one made without the check (or for other users) is not used for a secret
        if (it != tcp_conns.conns.end() && rule.check && it->second.holders != rule.uids) {
            close(it->second.fd);
            tcp_conns.conns.erase(it);
            it = tcp_conns.conns.end();
        }
        bool fresh = it == tcp_conns.conns.end();
        if (fresh) {
            int fd = tcp_connect(sa, timeout_ms);
            if (fd < 0)
                return rpc_s_comm_failure;
            if (!may_send_secret(rule, transport::tcp, sa)) {
                close(fd);
                return rpc_s_comm_failure;
            }
            it = tcp_conns.conns.emplace(key, tcp_conn{fd, {}, 0, rule.uids}).first;
        }
        unsigned32 status = rpc_s_comm_failure;
        tcp_result r = exchange_tcp(it->second, req, packet, timeout_ms, out, status);
        if (r == tcp_result::done && status != rpc_s_comm_failure)
            return status;
        close(it->second.fd);
        tcp_conns.conns.erase(it);
        if (r == tcp_result::done || fresh)
            return rpc_s_comm_failure;
    }
    return rpc_s_comm_failure;
}

} // namespace

void rpc_ss_call(handle_t binding, rpc_if_handle_t if_spec, unsigned32 opnum, const std::vector<std::uint8_t> &in,
                 std::vector<std::uint8_t> &out, const char *fault_name, unsigned32 *status)
{
    out.clear();
    if (!valid(binding) || binding->server_side) {
        set_status(status, valid(binding) ? rpc_s_wrong_kind_of_binding : rpc_s_invalid_binding);
        return;
    }
    if (!if_spec) {
        set_status(status, rpc_s_unknown_if);
        return;
    }
    if (in.size() > max_body) {
        set_status(status, rpc_s_in_args_too_big);
        return;
    }
    unsigned32 st;
    if (fault_name && dce::fault::check(fault_name, &st)) {
        set_status(status, st);
        return;
    }
    rpc_binding_rep_s resolved = *binding;
    if (resolved.endpoint.empty()) {
        st = resolve_endpoint(resolved, *if_spec);
        if (st != rpc_s_ok) {
            set_status(status, st);
            return;
        }
    }
    transport t;
    if (!protseq_transport(resolved.protseq, t)) {
        set_status(status, rpc_s_protseq_not_supported);
        return;
    }
    sockaddr_in sa;
    if (!to_sockaddr(resolved.netaddr, resolved.endpoint, sa)) {
        set_status(status, rpc_s_inval_net_addr);
        return;
    }
    header h;
    h.type = pkt_request;
    h.activity = thread_activity();
    h.seq = next_seq++;
    h.if_uuid = if_spec->id;
    h.if_major = if_major(*if_spec);
    h.if_minor = if_minor(*if_spec);
    h.object = resolved.object;
    h.opnum = opnum;
    std::vector<std::uint8_t> packet;
    if (resolved.has_auth) {
        std::vector<std::uint8_t> body;
        st = append_auth_block(static_cast<sec_login_handle_t>(resolved.identity), resolved.authn_svc,
                               resolved.authz_svc, resolved.protect_level, body);
        if (st != rpc_s_ok) {
            set_status(status, st);
            return;
        }
        if (body.size() + in.size() > max_body) {
            explicit_bzero(body.data(), body.size());
            set_status(status, rpc_s_in_args_too_big);
            return;
        }
        body.insert(body.end(), in.begin(), in.end());
        h.flags |= flag_auth;
        encode_packet(h, body.data(), body.size(), packet);
        explicit_bzero(body.data(), body.size());
    } else {
        encode_packet(h, in.data(), in.size(), packet);
    }
    process_stats().calls_out++;
    long timeout = com_timeout_ms(resolved.com_timeout);
    secret_rule rule = secret_rule_of(resolved, sa);
    st =
        t == transport::udp ? call_udp(sa, h, packet, timeout, rule, out) : call_tcp(sa, h, packet, timeout, rule, out);
    set_status(status, st);
}
