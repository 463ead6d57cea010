// The datagram server: the receivers of an endpoint, each running the call it took, and
// the watcher that calls another in when a call runs long.
#include "server_state.h"

#include <sys/socket.h>

#include <algorithm>

namespace dce::rpc {

void udp_worker(udp_receivers &g)
{
    udp_receivers::idle_thread me;
    std::vector<std::uint8_t> buf(header_size + max_body + 1);
    reply_to from;
    from.t = transport::udp;
    from.udp_fd = g.fd;
    std::vector<std::uint8_t> reply; // of the last call, sent once this thread is counted again
    while (true) {
        bool aside;
        {
            std::lock_guard<std::mutex> lock(g.m);
            aside = g.waiting > 0;
            if (aside)
                g.idle.push_back(&me);
            else
                ++g.waiting;
        }
        if (!reply.empty()) {
            send_packet(from, reply);
            reply.clear();
        }
        if (aside) {
            std::unique_lock<std::mutex> lock(g.m);
            while (!me.go && !server_stopping())
                me.cv.wait(lock); // woken to receive, or by stop_all
            if (!me.go) {
                g.idle.erase(std::find(g.idle.begin(), g.idle.end(), &me));
                return;
            }
            me.go = false; // counted in waiting by the caller
        }
        ssize_t n = -1;
        while (n < 0 && !server_stopping()) { // a time-out only looks at the stop flag
            socklen_t alen = sizeof from.addr;
            n = recvfrom(g.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from.addr), &alen);
        }
        {
            std::lock_guard<std::mutex> lock(g.m);
            --g.waiting;
            ++g.taken;
            if (g.watcher_asleep) {
                g.watcher_asleep = false;
                g.watcher_cv.notify_one();
            }
        }
        if (n < 0)
            return;
        process_stats().pkts_in++;
        header h;
        switch (decode_header(buf.data(), static_cast<std::size_t>(n), h)) {
        case parse_result::short_or_garbled:
            continue; // not ours: nobody to answer
        case parse_result::bad_length:
            send_packet(from, reply_packet(h, pkt_reject, rpc_s_bad_pkt, {}));
            continue;
        case parse_result::ok:
            break;
        }
        caller_calls *entry = h.type == pkt_request ? claim_call(h, from) : nullptr;
        if (!entry)
            continue;
        reply = execute_call(h, buf.data() + header_size, h.body_len, from);
        keep_reply(*entry, h.seq, reply);
    }
}

void udp_watcher(udp_receivers &g)
{
    std::unique_lock<std::mutex> lock(g.m);
    std::uint64_t seen = g.taken;
    bool nobody_waiting = false; // at the last tick, with seen datagrams taken
    while (!server_stopping()) {
        if (g.taken == seen && g.waiting > 0) { // a quiet tick: sleep until a datagram comes
            g.watcher_asleep = true;
            while (g.watcher_asleep && !server_stopping())
                g.watcher_cv.wait(lock); // woken by a datagram, or by stop_all
            g.watcher_asleep = false;
        } else {
            // nobody has waited on the socket since the last tick and no datagram was
            // taken meanwhile: the receiver is still in the same call
            if (g.waiting == 0 && nobody_waiting && g.taken == seen && !g.idle.empty())
                g.call_in_one();
            nobody_waiting = g.waiting == 0;
            seen = g.taken;
            g.watcher_cv.wait_for(lock, udp_receivers::tick, [] { return server_stopping(); });
        }
    }
}

} // namespace dce::rpc
