// Running one call on the server: its interface and operation looked up, its caller's
// login proven, a call slot taken; and sending a reply the way its request came.
#include "auth.h"
#include "server_call.h"
#include "server_state.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace dce::rpc {

// Turns one request into one reply packet and puts packets on either transport. execute_call finds
// the interface, checks the operation and any login, runs the handler and has reply_packet build a
// response, fault or reject, so each way out of it yields something to send. It sends nothing
// itself: the reply goes back to its caller, which passes it to send_packet. The process-wide
// object behind server() is shared throughout, and its mutex m guards the interface table.
server_state &server()
{
    static server_state *s = new server_state; // outlives detached connection threads
    return *s;
}

uuid_octets uuid_key(const uuid_t &u)
{
    uuid_octets o;
    std::memcpy(o.data(), &u, sizeof u);
    return o;
}

bool server_stopping() { return server().stop_flag.load(); }

void send_packet(const reply_to &to, const std::vector<std::uint8_t> &p)
{
    process_stats().pkts_out++;
    if (to.t == transport::udp) {
        sendto(to.udp_fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&to.addr), sizeof to.addr);
        return;
    }
    // Held for the whole packet: send may take only part of it, and the keeper's working replies
    // use the same socket, so another packet slipped in between would break the framing.
    std::lock_guard<std::mutex> lock(to.conn->write_lock);
    const std::uint8_t *d = p.data();
    std::size_t left = p.size();
    while (left) {
        ssize_t n = send(to.conn->fd, d, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            shutdown(to.conn->fd, SHUT_RDWR); // a client that does not read loses its connection
            return;
        }
        d += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> reply_packet(const header &req, std::uint8_t type, unsigned32 status,
                                       const std::vector<std::uint8_t> &body)
{
    // Copying the request's header carries its activity and seq into the reply; the flags are
    // cleared so that flag_auth is not echoed.
    header h = req;
    h.type = type;
    h.flags = 0;
    h.status = status;
    std::vector<std::uint8_t> p;
    encode_packet(h, body.data(), type == pkt_response ? body.size() : 0, p);
    return p;
}

std::vector<std::uint8_t> execute_call(const header &h, const std::uint8_t *body, std::size_t len, const reply_to &from)
{
    server_state &s = server();
    registration reg{};
    bool found = false;
    {
        // The registration is copied out so that m is not held while the handler runs.
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.interfaces.find({uuid_key(h.if_uuid), h.if_major});
        if (it != s.interfaces.end()) {
            reg = it->second;
            // A server registered with minor version 3 serves requests for 0 to 3; a request for 4
            // is answered as an unknown interface.
            found = h.if_minor <= if_minor(*reg.ifs);
        }
    }
    static const std::vector<std::uint8_t> none;
    if (!found)
        return reply_packet(h, pkt_reject, rpc_s_unknown_if, none);
    if (h.opnum >= reg.ifs->opcount || !reg.ifs->server_ops || !reg.ifs->server_ops[h.opnum])
        return reply_packet(h, pkt_reject, rpc_s_op_rng_error, none);

    // an authenticated caller proves its login before anything runs
    std::shared_ptr<caller_auth> who;
    if (h.flags & flag_auth) {
        std::size_t used = 0;
        unsigned32 ast = read_auth_block(body, len, &used, who);
        if (ast != rpc_s_ok)
            return reply_packet(h, pkt_reject, ast, none);
        body += used;
        len -= used;
    }

    bool mgmt = reg.ifs == mgmt_ifspec(); // answered without taking a call slot
    // Blocks until a slot is free. The release below tests the same condition, so the two must
    // stay paired.
    if (!mgmt)
        s.slots->acquire();
    process_stats().calls_in++;

    rpc_binding_rep_s caller;
    caller.server_side = true;
    caller.protseq = from.t == transport::udp ? "ncadg_ip_udp" : "ncacn_ip_tcp";
    char addr[INET_ADDRSTRLEN] = "127.0.0.1";
    if (from.t == transport::udp)
        inet_ntop(AF_INET, &from.addr.sin_addr, addr, sizeof addr);
    caller.netaddr = addr;
    caller.object = h.object;
    caller.caller = std::move(who);

    std::vector<std::uint8_t> out;
    rpc_ss_call_s call{body, len, &out};
    unsigned32 st;
    {
        server_call_scope scope;
        st = reg.ifs->server_ops[h.opnum](&caller, &call, reg.epv);
    }
    if (!mgmt)
        s.slots->release();
    // A reply larger than max_body becomes a fault, and its output is dropped.
    if (st == rpc_s_ok && out.size() > max_body)
        st = rpc_s_call_faulted;
    return st == rpc_s_ok ? reply_packet(h, pkt_response, 0, out) : reply_packet(h, pkt_fault, st, none);
}

} // namespace dce::rpc
