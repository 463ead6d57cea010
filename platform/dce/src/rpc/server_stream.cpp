// The stream server: a thread per connection reading its requests and running them,
// the acceptor that admits connections (making room from idle ones), and the keeper.
#include "server_state.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

namespace dce::rpc {

namespace {

constexpr std::size_t tcp_connections_max = 512;
// a stream connection that completes no request for this long is closed
constexpr auto tcp_idle_limit = std::chrono::seconds(30);
// a stream call running (or waiting for a call slot) this long is kept alive with working
constexpr auto tcp_working_after = std::chrono::milliseconds(250);

// Runs one stream call in the connection's own thread: no hand-off between threads.
// Further calls beyond the call limit wait for a slot in execute_call.
void run_tcp_call(const header &h, const std::uint8_t *body, const reply_to &from, caller_calls &entry)
{
    stream_connection &c = *from.conn;
    {
        std::lock_guard<std::mutex> lock(c.write_lock);
        c.busy = true;
        c.call = h;
        c.call_start = server_clock::now();
    }
    auto reply = execute_call(h, body, h.body_len, from);
    {
        std::lock_guard<std::mutex> lock(c.write_lock);
        c.busy = false;
    }
    keep_reply(entry, h.seq, reply);
    send_packet(from, reply);
}

// Reads and serves the requests of one stream connection until it ends, is shut down
// (server stop, eviction, idle limit) or breaks the framing. self is this thread's entry
// in conn_threads: at the end the thread takes its place as the one ended last, and joins
// the one that ended before it (off the acceptor's way; close_connections joins the last).
void tcp_connection(std::shared_ptr<stream_connection> conn, std::list<std::thread>::iterator self)
{
    server_state &s = server();
    reply_to from;
    from.t = transport::tcp;
    from.conn = conn;
    std::vector<std::uint8_t> buf(header_size + max_body + 4096);
    std::size_t start = 0, end = 0;
    auto fill = [&](std::size_t need) { // until need octets are buffered; false at the end
        if (start + need > buf.size()) {
            std::memmove(buf.data(), buf.data() + start, end - start);
            end -= start;
            start = 0;
        }
        while (end - start < need) {
            ssize_t n = recv(conn->fd, buf.data() + end, buf.size() - end, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || server_stopping())
                return false;
            end += static_cast<std::size_t>(n);
        }
        return true;
    };
    while (fill(header_size)) {
        process_stats().pkts_in++;
        header h;
        if (!decode_stream_header(buf.data() + start, h)) {
            // a header we can read but whose body is too big is refused; anything else
            // is not our protocol: either way the stream cannot go on
            h.body_len = 0;
            if (decode_header(buf.data() + start, header_size, h) == parse_result::bad_length)
                send_packet(from, reply_packet(h, pkt_reject, rpc_s_bad_pkt, {}));
            break;
        }
        if (!fill(header_size + h.body_len))
            break;
        const std::uint8_t *body = buf.data() + start + header_size;
        start += header_size + h.body_len;
        conn->touch();
        if (caller_calls *entry = h.type == pkt_request ? claim_call(h, from) : nullptr)
            run_tcp_call(h, body, from, *entry);
        if (start == end)
            start = end = 0;
    }
    {
        std::lock_guard<std::mutex> lock(s.conns_m);
        s.conns.remove(conn);
    }
    shutdown(conn->fd, SHUT_RDWR); // the client learns at once; the socket closes with the last reference
    from.conn.reset();
    conn.reset();
    std::thread before;
    {
        std::lock_guard<std::mutex> lock(s.conns_m);
        before = std::move(s.conn_thread_ended);
        s.conn_thread_ended = std::move(*self);
        s.conn_threads.erase(self);
        s.conns_cv.notify_all();
    }
    if (before.joinable())
        before.join();
}

// With every slot taken, the connection that has been idle longest (no call running)
// makes room for a new caller, so idle or slow peers cannot lock others out. Called
// with conns_m held; false when every connection is running a call.
bool evict_one_idle(server_state &s)
{
    auto victim = s.conns.end();
    std::int64_t oldest = 0;
    for (auto it = s.conns.begin(); it != s.conns.end(); ++it) {
        stream_connection &c = **it;
        std::unique_lock<std::mutex> busy_lock(c.write_lock, std::try_to_lock);
        if (!busy_lock.owns_lock() || c.busy)
            continue;
        std::int64_t t = c.last_active.load();
        if (victim == s.conns.end() || t < oldest) {
            victim = it;
            oldest = t;
        }
    }
    if (victim == s.conns.end())
        return false;
    shutdown((*victim)->fd, SHUT_RDWR);
    s.conns.erase(victim);
    return true;
}

} // namespace

void tcp_acceptor(int fd)
{
    server_state &s = server();
    while (!server_stopping()) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, idle_wake_ms) <= 0)
            continue;
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        timeval tv{5, 0}; // a client that stops reading cannot hold a call thread
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<stream_connection>(c);
        std::lock_guard<std::mutex> lock(s.conns_m);
        if (s.conns.size() >= tcp_connections_max && !evict_one_idle(s))
            continue; // every connection runs a call: this one is refused (closed)
        s.conns.push_back(conn);
        // the thread's entry is in place before the thread can reach its end (it takes
        // conns_m there)
        auto self = s.conn_threads.emplace(s.conn_threads.end());
        *self = std::thread(tcp_connection, std::move(conn), self);
    }
}

void tcp_keeper()
{
    server_state &s = server();
    while (!server_stopping()) {
        std::vector<std::pair<std::shared_ptr<stream_connection>, header>> running;
        {
            std::unique_lock<std::mutex> lock(s.conns_m);
            s.conns_cv.wait_for(lock, tcp_working_after, [] { return server_stopping(); });
            if (server_stopping())
                return;
            auto now = server_clock::now();
            std::int64_t idle_before = (now - tcp_idle_limit).time_since_epoch().count();
            for (auto it = s.conns.begin(); it != s.conns.end();) {
                stream_connection &c = **it;
                bool busy;
                {
                    std::lock_guard<std::mutex> busy_lock(c.write_lock);
                    busy = c.busy;
                    if (busy && now - c.call_start >= tcp_working_after)
                        running.emplace_back(*it, c.call);
                }
                if (!busy && c.last_active.load() < idle_before) {
                    shutdown(c.fd, SHUT_RDWR);
                    it = s.conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &[conn, h] : running) {
            reply_to to;
            to.t = transport::tcp;
            to.conn = conn;
            send_packet(to, reply_packet(h, pkt_working, 0, {}));
        }
    }
}

void close_connections(server_state &s)
{
    std::unique_lock<std::mutex> lock(s.conns_m);
    for (auto &c : s.conns)
        shutdown(c->fd, SHUT_RDWR);
    s.conns.clear();
    s.conns_cv.wait(lock, [&] { return s.conn_threads.empty(); });
    // each thread joined the one that ended before it: joining the last joins them all
    std::thread last = std::move(s.conn_thread_ended);
    lock.unlock();
    if (last.joinable())
        last.join();
}

} // namespace dce::rpc
