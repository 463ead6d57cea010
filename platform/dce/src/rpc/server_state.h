// What the server's parts share: its state (endpoints, interfaces, call slots, the reply
// cache, stream connections), where a reply goes, running a call, and the receivers of the
// two transports that rpc_server_listen starts and stops.
#pragma once

#include "internal.h"
#include "packet.h"

#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dce::rpc {

using server_clock = std::chrono::steady_clock;

constexpr int idle_wake_ms = 200; // how often threads blocked on a socket look at the stop flag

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

struct stream_connection {
    int fd;
    std::mutex write_lock;
    // the call in progress, for the working replies that keep its caller waiting
    bool busy = false;                   // under write_lock
    header call{};                       // under write_lock
    server_clock::time_point call_start; // under write_lock
    // when the last request was completed or accepted, for the idle limit (steady ns)
    std::atomic<std::int64_t> last_active{0};
    explicit stream_connection(int f) : fd(f) { touch(); }
    ~stream_connection() { close(fd); }
    void touch() { last_active = server_clock::now().time_since_epoch().count(); }
};

// where a reply goes
struct reply_to {
    transport t = transport::udp;
    int udp_fd = -1;
    sockaddr_in addr{};
    std::shared_ptr<stream_connection> conn;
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
    server_clock::time_point when; // of its latest request or reply
    int running = 0;               // its calls still running (more than one: it gave up on one)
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
    server_clock::time_point last_sweep;

    // stream connections: the ones admitted (an evicted or timed-out one leaves the list
    // at once), the threads serving them, and the thread that ended last, not yet joined.
    // A thread's end (the per-thread state its calls left in libraries, released as it
    // ends) is over only once it is joined, so listening ends with every one joined
    std::mutex conns_m;
    std::condition_variable conns_cv; // a thread done, or the keeper's wake-up
    std::list<std::shared_ptr<stream_connection>> conns;
    std::list<std::thread> conn_threads;
    std::thread conn_thread_ended;
};

server_state &server();
// Set once rpc_mgmt_stop_server_listening was called; read without a lock.
bool server_stopping();

uuid_octets uuid_key(const uuid_t &u);

void send_packet(const reply_to &to, const std::vector<std::uint8_t> &p);
std::vector<std::uint8_t> reply_packet(const header &req, std::uint8_t type, unsigned32 status,
                                       const std::vector<std::uint8_t> &body);

// Runs one new call; returns the reply packet (response, fault or reject).
std::vector<std::uint8_t> execute_call(const header &h, const std::uint8_t *body, std::size_t len,
                                       const reply_to &from);

// A request that passed framing: a duplicate of its caller's latest call is answered
// from the cache (or with working while it runs), an older one is dropped, and a new one
// becomes the caller's latest. Returns the caller's entry for a new call; null otherwise.
caller_calls *claim_call(const header &h, const reply_to &from);
// Keeps a call's reply for retransmissions of its request, before it is sent: a
// retransmission that crosses the reply is answered with the reply again. A caller that
// has moved on to a later call keeps that one.
void keep_reply(caller_calls &c, std::uint32_t seq, const std::vector<std::uint8_t> &reply);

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

// A receiver of one datagram endpoint, and its watcher; both run until the stop flag.
void udp_worker(udp_receivers &g);
void udp_watcher(udp_receivers &g);

// Accepts the stream connections of one endpoint, each served by a thread of its own.
void tcp_acceptor(int fd);
// Sends working for stream calls that run (or wait for a slot) long enough for their
// callers to need a sign of life, and closes connections idle beyond the limit.
void tcp_keeper();
// At the end of listening: wakes every connection thread and joins them.
void close_connections(server_state &s);

} // namespace dce::rpc
