// The server side: endpoints on the host's address (127.0.0.1 unless set), registered interfaces, call threads with a
// call limit, and the reply cache that makes a retransmitted request run once.
#include "auth.h"
#include "handles.h"
#include "internal.h"
#include "packet.h"
#include "server_call.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>

using namespace dce::rpc;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int idle_wake_ms = 200; // how often threads blocked on a socket look at the stop flag
constexpr auto reply_keep = std::chrono::seconds(60);
constexpr std::size_t reply_cache_max = 20000; // callers
constexpr auto sweep_every = std::chrono::seconds(10);
constexpr std::size_t tcp_connections_max = 512;
// a stream connection that completes no request for this long is closed
constexpr auto tcp_idle_limit = std::chrono::seconds(30);
// a stream call running (or waiting for a call slot) this long is kept alive with working
constexpr auto tcp_working_after = std::chrono::milliseconds(250);
constexpr std::size_t udp_rcvbuf = 4 << 20;

struct endpoint {
    transport t;
    std::string protseq;
    int fd;
    std::uint16_t port;
};

using uuid_octets = std::array<unsigned char, sizeof(uuid_t)>;

struct registration {
    rpc_if_handle_t ifs;
    rpc_mgr_epv_t epv;
};

struct connection {
    int fd;
    std::mutex write_lock;
    // the call in progress, for the working replies that keep its caller waiting
    bool busy = false;                 // under write_lock
    header call{};                     // under write_lock
    clock_type::time_point call_start; // under write_lock
    // when the last request was completed or accepted, for the idle limit (steady ns)
    std::atomic<std::int64_t> last_active{0};
    explicit connection(int f) : fd(f) { touch(); }
    ~connection() { close(fd); }
    void touch() { last_active = clock_type::now().time_since_epoch().count(); }
};

// where a reply goes
struct sender {
    transport t = transport::udp;
    int udp_fd = -1;
    sockaddr_in addr{};
    std::shared_ptr<connection> conn;
};

// A caller is a client thread's activity, and for datagrams the address it calls from;
// a call resent on a new stream connection is still the same caller's.
struct caller_key {
    uuid_t activity;
    std::uint32_t addr;
    std::uint16_t port;
    bool operator==(const caller_key &o) const
    {
        return addr == o.addr && port == o.port && std::memcmp(&activity, &o.activity, sizeof activity) == 0;
    }
};

static_assert(sizeof(uuid_t) == 16);
struct caller_key_hash {
    std::size_t operator()(const caller_key &k) const
    {
        std::uint64_t a, b;
        std::memcpy(&a, &k.activity, sizeof a);
        std::memcpy(&b, reinterpret_cast<const unsigned char *>(&k.activity) + sizeof a, sizeof b);
        std::uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ULL) ^ (std::uint64_t{k.port} << 32 | k.addr);
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// The latest call of a caller and, once answered, its reply. A caller makes one call at
// a time, numbered upwards: its next call shows that it has the reply of the one before
// (or gave up on it), so one call per caller is kept, and a request older than it is a
// late duplicate of a call already answered.
struct caller_calls {
    std::uint32_t seq = 0;
    bool done = false;
    std::vector<std::uint8_t> packet;
    clock_type::time_point when; // of its latest request or reply
    int running = 0;             // its calls still running (more than one: it gave up on one)
};

struct server_state {
    std::mutex m;
    std::vector<endpoint> endpoints;
    std::map<std::pair<uuid_octets, std::uint16_t>, registration> interfaces; // uuid octets, major
    std::string princ_name;
    bool listening = false;
    bool stopping = false;
    std::atomic<bool> stop_flag{false}; // read by call threads without taking m
    std::condition_variable stop_cv;

    std::unique_ptr<std::counting_semaphore<>> slots;

    // the reply cache: each caller's latest call (entries do not move while a call runs)
    std::mutex cache_m;
    std::unordered_map<caller_key, caller_calls, caller_key_hash> callers;
    clock_type::time_point last_sweep;

    // stream connections: the ones admitted (an evicted or timed-out one leaves the list
    // at once) and the number of connection threads still running
    std::mutex conns_m;
    std::condition_variable conns_cv; // threads ended, or the keeper's wake-up
    std::list<std::shared_ptr<connection>> conns;
    int conn_threads = 0;
};

server_state &server()
{
    static server_state *s = new server_state; // outlives detached connection threads
    return *s;
}

uuid_octets uuid_text(const uuid_t &u)
{
    uuid_octets o;
    std::memcpy(o.data(), &u, sizeof u);
    return o;
}

void send_packet(const sender &to, const std::vector<std::uint8_t> &p)
{
    process_stats().pkts_out++;
    if (to.t == transport::udp) {
        sendto(to.udp_fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&to.addr), sizeof to.addr);
        return;
    }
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
    header h = req;
    h.type = type;
    h.flags = 0;
    h.status = status;
    std::vector<std::uint8_t> p;
    encode_packet(h, body.data(), type == pkt_response ? body.size() : 0, p);
    return p;
}

caller_key key_of(const header &h, const sender &from)
{
    return caller_key{h.activity, from.addr.sin_addr.s_addr, from.addr.sin_port};
}

// Runs one new call; returns the reply packet (response, fault or reject).
std::vector<std::uint8_t> execute(const header &h, const std::uint8_t *body, std::size_t len, const sender &from)
{
    server_state &s = server();
    registration reg{};
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.interfaces.find({uuid_text(h.if_uuid), h.if_major});
        if (it != s.interfaces.end()) {
            reg = it->second;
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
    if (st == rpc_s_ok && out.size() > max_body)
        st = rpc_s_call_faulted;
    return st == rpc_s_ok ? reply_packet(h, pkt_response, 0, out) : reply_packet(h, pkt_fault, st, none);
}

// Forgets callers whose last call was answered long ago, and when there are too many
// the ones quiet longest; callers with a call running stay. Runs when a new caller comes,
// at most every sweep_every or when the cache is over its size, and then leaves room for
// a tenth more, so its cost per caller stays constant.
void sweep_callers(server_state &s, clock_type::time_point now)
{
    s.last_sweep = now;
    std::vector<clock_type::time_point> quiet;
    for (auto it = s.callers.begin(); it != s.callers.end();) {
        if (it->second.running == 0 && now - it->second.when > reply_keep) {
            it = s.callers.erase(it);
            continue;
        }
        if (it->second.running == 0)
            quiet.push_back(it->second.when);
        ++it;
    }
    if (s.callers.size() <= reply_cache_max)
        return;
    std::size_t drop = std::min(quiet.size(), s.callers.size() - reply_cache_max * 9 / 10);
    if (drop == 0)
        return;
    std::nth_element(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(drop - 1), quiet.end());
    auto cutoff = quiet[drop - 1];
    for (auto it = s.callers.begin(); it != s.callers.end() && drop;) {
        if (it->second.running == 0 && it->second.when <= cutoff) {
            it = s.callers.erase(it);
            --drop;
        } else {
            ++it;
        }
    }
}

// A request that passed framing: a duplicate of its caller's latest call is answered
// from the cache (or with working while it runs), an older one is dropped, and a new one
// becomes the caller's latest. Returns the caller's entry for a new call; null otherwise.
caller_calls *claim(const header &h, const sender &from)
{
    server_state &s = server();
    std::vector<std::uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(s.cache_m);
        auto now = clock_type::now();
        auto [it, fresh] = s.callers.try_emplace(key_of(h, from));
        caller_calls &c = it->second;
        auto ahead = static_cast<std::int32_t>(h.seq - c.seq);
        if (!fresh && ahead < 0)
            return nullptr;
        if (!fresh && ahead == 0) {
            answer = c.done ? c.packet : reply_packet(h, pkt_working, 0, {});
        } else {
            c.seq = h.seq;
            c.done = false;
            c.when = now;
            ++c.running;
            if (fresh && (s.callers.size() > reply_cache_max || now - s.last_sweep > sweep_every))
                sweep_callers(s, now);
            return &c;
        }
    }
    send_packet(from, answer);
    return nullptr;
}

// Keeps a call's reply for retransmissions of its request, before it is sent: a
// retransmission that crosses the reply is answered with the reply again. A caller that
// has moved on to a later call keeps that one.
void keep_reply(caller_calls &c, std::uint32_t seq, const std::vector<std::uint8_t> &reply)
{
    std::lock_guard<std::mutex> lock(server().cache_m);
    --c.running;
    if (c.seq != seq)
        return;
    c.done = true;
    c.packet.assign(reply.begin(), reply.end());
    c.when = clock_type::now();
}

bool stopping() { return server().stop_flag.load(); }

// The receivers of one datagram endpoint. One thread waits for datagrams; the others
// wait aside, the one idle last first. The receiver runs the call of the datagram it
// took, counts itself as waiting again and only then sends the reply, so calls one after
// another are all served by the same warm thread and wake nobody else (with two threads
// waiting on the socket, each datagram cost about half a wake-up more).
// A call that runs long must not keep the next datagram waiting: a watcher looks every
// tick while datagrams come in, and calls a thread in from aside when the receiver has
// been in one call since the tick before. Once a tick passes without a datagram the
// watcher sleeps until the next one comes.
struct udp_receivers {
    static constexpr auto tick = std::chrono::milliseconds(5);
    struct idle_thread {
        std::condition_variable cv;
        bool go = false; // called in to wait on the socket
    };
    int fd = -1;
    std::mutex m;
    int waiting = 0;                 // threads waiting on fd, or called in to
    std::vector<idle_thread *> idle; // the thread idle last at the back
    std::uint64_t taken = 0;         // datagrams taken so far
    bool watcher_asleep = false;     // until the next datagram
    std::condition_variable watcher_cv;

    // At the end of listening (the stop flag set): threads aside and the watcher sleep
    // without a time-out, so an idle server wakes nobody until then.
    void stop_all()
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto *t : idle)
            t->cv.notify_one();
        watcher_cv.notify_all();
    }

    // With m held: a thread from aside waits on the socket.
    void call_in_one()
    {
        idle_thread *next = idle.back();
        idle.pop_back();
        ++waiting;
        next->go = true;
        next->cv.notify_one();
    }
};

void udp_worker(udp_receivers &g)
{
    udp_receivers::idle_thread me;
    std::vector<std::uint8_t> buf(header_size + max_body + 1);
    sender from;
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
            while (!me.go && !stopping())
                me.cv.wait(lock); // woken to receive, or by stop_all
            if (!me.go) {
                g.idle.erase(std::find(g.idle.begin(), g.idle.end(), &me));
                return;
            }
            me.go = false; // counted in waiting by the caller
        }
        ssize_t n = -1;
        while (n < 0 && !stopping()) { // a time-out only looks at the stop flag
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
        caller_calls *entry = h.type == pkt_request ? claim(h, from) : nullptr;
        if (!entry)
            continue;
        reply = execute(h, buf.data() + header_size, h.body_len, from);
        keep_reply(*entry, h.seq, reply);
    }
}

void udp_watcher(udp_receivers &g)
{
    std::unique_lock<std::mutex> lock(g.m);
    std::uint64_t seen = g.taken;
    bool nobody_waiting = false; // at the last tick, with seen datagrams taken
    while (!stopping()) {
        if (g.taken == seen && g.waiting > 0) { // a quiet tick: sleep until a datagram comes
            g.watcher_asleep = true;
            while (g.watcher_asleep && !stopping())
                g.watcher_cv.wait(lock); // woken by a datagram, or by stop_all
            g.watcher_asleep = false;
        } else {
            // nobody has waited on the socket since the last tick and no datagram was
            // taken meanwhile: the receiver is still in the same call
            if (g.waiting == 0 && nobody_waiting && g.taken == seen && !g.idle.empty())
                g.call_in_one();
            nobody_waiting = g.waiting == 0;
            seen = g.taken;
            g.watcher_cv.wait_for(lock, udp_receivers::tick, [] { return stopping(); });
        }
    }
}

// Runs one stream call in the connection's own thread: no hand-off between threads.
// Further calls beyond the call limit wait for a slot in execute.
void run_tcp_call(const header &h, const std::uint8_t *body, const sender &from, caller_calls &entry)
{
    connection &c = *from.conn;
    {
        std::lock_guard<std::mutex> lock(c.write_lock);
        c.busy = true;
        c.call = h;
        c.call_start = clock_type::now();
    }
    auto reply = execute(h, body, h.body_len, from);
    {
        std::lock_guard<std::mutex> lock(c.write_lock);
        c.busy = false;
    }
    keep_reply(entry, h.seq, reply);
    send_packet(from, reply);
}

// Reads and serves the requests of one stream connection until it ends, is shut down
// (server stop, eviction, idle limit) or breaks the framing.
void tcp_connection(std::shared_ptr<connection> conn)
{
    server_state &s = server();
    sender from;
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
            if (n <= 0 || stopping())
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
        if (caller_calls *entry = h.type == pkt_request ? claim(h, from) : nullptr)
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
    std::lock_guard<std::mutex> lock(s.conns_m);
    --s.conn_threads;
    s.conns_cv.notify_all();
}

// With every slot taken, the connection that has been idle longest (no call running)
// makes room for a new caller, so idle or slow peers cannot lock others out. Called
// with conns_m held; false when every connection is running a call.
bool evict_one_idle(server_state &s)
{
    auto victim = s.conns.end();
    std::int64_t oldest = 0;
    for (auto it = s.conns.begin(); it != s.conns.end(); ++it) {
        connection &c = **it;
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

void tcp_acceptor(int fd)
{
    server_state &s = server();
    while (!stopping()) {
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
        auto conn = std::make_shared<connection>(c);
        {
            std::lock_guard<std::mutex> lock(s.conns_m);
            if (s.conns.size() >= tcp_connections_max && !evict_one_idle(s))
                continue; // every connection runs a call: this one is refused (closed)
            s.conns.push_back(conn);
            ++s.conn_threads;
        }
        std::thread(tcp_connection, std::move(conn)).detach();
    }
}

// Sends working for stream calls that run (or wait for a slot) long enough for their
// callers to need a sign of life, and closes connections idle beyond the limit.
void tcp_keeper()
{
    server_state &s = server();
    while (!stopping()) {
        std::vector<std::pair<std::shared_ptr<connection>, header>> running;
        {
            std::unique_lock<std::mutex> lock(s.conns_m);
            s.conns_cv.wait_for(lock, tcp_working_after, [] { return stopping(); });
            if (stopping())
                return;
            auto now = clock_type::now();
            std::int64_t idle_before = (now - tcp_idle_limit).time_since_epoch().count();
            for (auto it = s.conns.begin(); it != s.conns.end();) {
                connection &c = **it;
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
            sender to;
            to.t = transport::tcp;
            to.conn = conn;
            send_packet(to, reply_packet(h, pkt_working, 0, {}));
        }
    }
}

// At the end of listening: wakes every connection thread and waits for them.
void close_connections(server_state &s)
{
    std::unique_lock<std::mutex> lock(s.conns_m);
    for (auto &c : s.conns)
        shutdown(c->fd, SHUT_RDWR);
    s.conns.clear();
    s.conns_cv.wait(lock, [&] { return s.conn_threads == 0; });
}

unsigned32 open_endpoint(const std::string &protseq, const std::string &ep)
{
    transport t;
    if (!protseq_transport(protseq, t))
        return known_protseq_syntax(protseq) ? rpc_s_protseq_not_supported : rpc_s_invalid_rpc_protseq;
    bool offered = false;
    for (const auto &o : offered_protseqs())
        offered = offered || o == protseq;
    if (!offered)
        return rpc_s_protseq_not_supported;
    sockaddr_in sa;
    if (!to_sockaddr(host_address(), ep.empty() ? "1" : ep, sa))
        return rpc_s_invalid_endpoint_format;
    if (ep.empty())
        sa.sin_port = 0;
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    for (const auto &e : s.endpoints)
        if (e.protseq == protseq && (ep.empty() || e.port == ntohs(sa.sin_port)))
            return rpc_s_ok;
    int fd = socket(AF_INET, (t == transport::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return rpc_s_cant_create_socket;
    int one = 1;
    if (t == transport::tcp)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        int e = errno;
        close(fd);
        return e == EADDRINUSE ? rpc_s_addr_in_use : rpc_s_cant_bind_socket;
    }
    // a deep queue: callers arriving in a burst are not made to resend their connection
    if (t == transport::tcp && listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return rpc_s_cant_bind_socket;
    }
    if (t == transport::udp) {
        int size = static_cast<int>(udp_rcvbuf);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval tv{0, idle_wake_ms * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    s.endpoints.push_back(endpoint{t, protseq, fd, ntohs(sa.sin_port)});
    return rpc_s_ok;
}

std::string text(unsigned_char_p_t s) { return s ? reinterpret_cast<const char *>(s) : ""; }

} // namespace

namespace dce::rpc {

bool server_is_listening()
{
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    return s.listening && !s.stopping;
}

std::string server_princ_name()
{
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    return s.princ_name;
}

} // namespace dce::rpc

extern "C" {

void rpc_server_use_protseq(unsigned_char_p_t protseq, unsigned32, unsigned32 *status)
{
    set_status(status, open_endpoint(text(protseq), ""));
}

void rpc_server_use_protseq_ep(unsigned_char_p_t protseq, unsigned32, unsigned_char_p_t ep, unsigned32 *status)
{
    std::string e = text(ep);
    if (e.compare(0, 9, "endpoint=") == 0)
        e = e.substr(9);
    if (e.empty()) {
        set_status(status, rpc_s_invalid_endpoint_format);
        return;
    }
    set_status(status, open_endpoint(text(protseq), e));
}

void rpc_server_use_all_protseqs(unsigned32 max_call_requests, unsigned32 *status)
{
    auto offered = offered_protseqs();
    if (offered.empty()) {
        set_status(status, rpc_s_no_protseqs);
        return;
    }
    for (const auto &p : offered) {
        unsigned32 st = open_endpoint(p, "");
        if (st != rpc_s_ok) {
            set_status(status, st);
            return;
        }
    }
    set_status(status, rpc_s_ok);
}

void rpc_server_register_if(rpc_if_handle_t ifs, uuid_p_t, rpc_mgr_epv_t epv, unsigned32 *status)
{
    if (!ifs || !ifs->server_ops) {
        set_status(status, rpc_s_unknown_if);
        return;
    }
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    auto key = std::make_pair(uuid_text(ifs->id), if_major(*ifs));
    auto it = s.interfaces.find(key);
    if (it != s.interfaces.end() && it->second.ifs != ifs) {
        set_status(status, rpc_s_type_already_registered);
        return;
    }
    s.interfaces[key] = registration{ifs, epv ? epv : ifs->manager_epv};
    set_status(status, rpc_s_ok);
}

void rpc_server_unregister_if(rpc_if_handle_t ifs, uuid_p_t, unsigned32 *status)
{
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    if (!ifs) {
        for (auto it = s.interfaces.begin(); it != s.interfaces.end();)
            it = it->second.ifs == mgmt_ifspec() ? std::next(it) : s.interfaces.erase(it);
        set_status(status, rpc_s_ok);
        return;
    }
    auto n = s.interfaces.erase(std::make_pair(uuid_text(ifs->id), if_major(*ifs)));
    set_status(status, n ? rpc_s_ok : rpc_s_unknown_if);
}

void rpc_server_inq_bindings(rpc_binding_vector_p_t *vec, unsigned32 *status)
{
    *vec = nullptr;
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.endpoints.empty()) {
        set_status(status, rpc_s_no_bindings);
        return;
    }
    auto *v = static_cast<rpc_binding_vector_t *>(
        std::calloc(1, sizeof(rpc_binding_vector_t) + s.endpoints.size() * sizeof(rpc_binding_handle_t)));
    if (!v) {
        set_status(status, rpc_s_no_memory);
        return;
    }
    for (const auto &e : s.endpoints) {
        auto *b = new rpc_binding_rep_s;
        dce::handles::opened(dce::handles::binding);
        b->protseq = e.protseq;
        b->netaddr = host_address();
        b->endpoint = std::to_string(e.port);
        v->binding_h[v->count++] = b;
    }
    *vec = v;
    set_status(status, rpc_s_ok);
}

void rpc_server_register_auth_info(unsigned_char_p_t princ, unsigned32, rpc_auth_key_retrieval_fn_t, void *,
                                   unsigned32 *status)
{
    server_state &s = server();
    std::lock_guard<std::mutex> lock(s.m);
    s.princ_name = text(princ);
    set_status(status, rpc_s_ok);
}

void rpc_server_listen(unsigned32 max_calls_exec, unsigned32 *status)
{
    server_state &s = server();
    unsigned calls = max_calls_exec ? max_calls_exec : rpc_c_listen_max_calls_default;
    std::vector<std::thread> threads;
    std::list<udp_receivers> receivers; // outlive the threads, joined below
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (s.listening) {
            set_status(status, rpc_s_already_listening);
            return;
        }
        if (s.endpoints.empty()) {
            set_status(status, rpc_s_no_protseqs_registered);
            return;
        }
        s.interfaces[{uuid_text(mgmt_ifspec()->id), if_major(*mgmt_ifspec())}] = registration{mgmt_ifspec(), nullptr};
        s.listening = true;
        s.stopping = false;
        s.stop_flag = false;
        s.slots = std::make_unique<std::counting_semaphore<>>(static_cast<std::ptrdiff_t>(calls));
        bool tcp = false;
        for (const auto &e : s.endpoints) {
            if (e.t == transport::udp) {
                // one more receiver than the limit, to answer retransmissions of running calls
                receivers.emplace_back().fd = e.fd;
                for (unsigned i = 0; i <= calls; ++i)
                    threads.emplace_back(udp_worker, std::ref(receivers.back()));
                threads.emplace_back(udp_watcher, std::ref(receivers.back()));
            } else {
                tcp = true;
                threads.emplace_back(tcp_acceptor, e.fd);
            }
        }
        if (tcp)
            threads.emplace_back(tcp_keeper);
    }
    {
        std::unique_lock<std::mutex> lock(s.m);
        s.stop_cv.wait(lock, [&] { return s.stopping; });
    }
    {
        std::lock_guard<std::mutex> lock(s.conns_m);
        s.conns_cv.notify_all();
    }
    for (auto &g : receivers)
        g.stop_all();
    for (auto &t : threads)
        t.join();
    close_connections(s);
    std::lock_guard<std::mutex> lock(s.m);
    s.listening = false;
    s.stopping = false;
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_stop_server_listening(rpc_binding_handle_t binding, unsigned32 *status)
{
    if (binding) {
        set_status(status, rpc_s_mgmt_op_disallowed);
        return;
    }
    server_state &s = server();
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.listening) {
            set_status(status, rpc_s_not_listening);
            return;
        }
        s.stopping = true;
        s.stop_flag = true;
        s.stop_cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.conns_m);
        s.conns_cv.notify_all();
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
