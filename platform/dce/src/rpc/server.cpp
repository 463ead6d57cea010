// The server's public calls: endpoints on the host's address (127.0.0.1 unless set),
// registered interfaces, listening with a call limit and its end.
#include "handles.h"
#include "server_state.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace dce::rpc;

namespace {

// Takes a server from opening sockets and registering interfaces to serving calls and shutting
// down, all over the one state that server() returns. rpc_server_listen starts threads for the
// endpoints present at that moment and blocks; an endpoint opened later gets no thread from that
// run. rpc_mgmt_stop_server_listening only raises flags and wakes sleepers, while joining threads
// and closing connections is left to the listening thread. The mutex s.m guards the endpoints,
// interfaces, principal name and run flags here, and is released during the wait so that the other
// calls still work.
constexpr std::size_t udp_rcvbuf = 4 << 20;

// An empty ep means any port, and an endpoint already open for protseq then satisfies it. With TCP
// open on 5000, an empty ep returns rpc_s_ok and adds nothing, while 5001 opens a second socket.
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
    // Port 0 lets bind pick a free port; the "1" above only gives to_sockaddr a number to parse.
    if (ep.empty())
        sa.sin_port = 0;
    server_state &s = server();
    // Held from the search to the push_back, so two threads asking for the same endpoint cannot
    // both open it.
    std::lock_guard<std::mutex> lock(s.m);
    for (const auto &e : s.endpoints)
        if (e.protseq == protseq && (ep.empty() || e.port == ntohs(sa.sin_port)))
            return rpc_s_ok;
    int fd = socket(AF_INET, (t == transport::udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return rpc_s_cant_create_socket;
    int one = 1;
    // Lets a restarted server bind while old connections linger in TIME_WAIT. On Linux, UDP
    // sockets that set this could share a port, and a taken port would no longer show as
    // EADDRINUSE.
    if (t == transport::tcp)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // Saved first, because close may overwrite errno.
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
        // 4 << 20 is 4194304 octets. Linux may cap the request, and the result is not checked, so
        // a smaller queue is accepted.
        int size = static_cast<int>(udp_rcvbuf);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // The time-out brings udp_worker back from recvfrom to look at the stop flag when no
        // datagram comes. The microseconds must stay below one million, so idle_wake_ms must be
        // under 1000.
        timeval tv{0, idle_wake_ms * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Reads back the port the kernel chose, which later duplicate checks and
    // rpc_server_inq_bindings depend on.
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    s.endpoints.push_back(endpoint{t, protseq, fd, ntohs(sa.sin_port)});
    return rpc_s_ok;
}

std::string text(unsigned_char_p_t s) { return s ? reinterpret_cast<const char *>(s) : ""; }

} // namespace

namespace dce::rpc {

// Turns false as soon as a stop is asked for, although rpc_server_listen may still be joining
// threads.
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
    // Refused here because open_endpoint would take an empty string as any port; "endpoint=" with
    // nothing after it ends up here too.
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
    // Stops at the first failure and leaves the endpoints already opened in place; a repeated call
    // finds those and goes on.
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
    auto key = std::make_pair(uuid_key(ifs->id), if_major(*ifs));
    auto it = s.interfaces.find(key);
    // Two different specs with the same key cannot coexist, but the same spec may be registered
    // again, which replaces its manager vector.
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
        // A null handle removes every interface except the management one; erase returns the next
        // iterator, which keeps the loop valid.
        for (auto it = s.interfaces.begin(); it != s.interfaces.end();)
            it = it->second.ifs == mgmt_ifspec() ? std::next(it) : s.interfaces.erase(it);
        set_status(status, rpc_s_ok);
        return;
    }
    auto n = s.interfaces.erase(std::make_pair(uuid_key(ifs->id), if_major(*ifs)));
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
    // A list, because the threads keep references to its elements while more are added.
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
        // Registered at each start, so it is present even if the program unregistered it earlier.
        s.interfaces[{uuid_key(mgmt_ifspec()->id), if_major(*mgmt_ifspec())}] = registration{mgmt_ifspec(), nullptr};
        s.listening = true;
        s.stopping = false;
        // Lowered before any thread starts: the end of this function leaves it raised after a run.
        s.stop_flag = false;
        s.slots = std::make_unique<std::counting_semaphore<>>(static_cast<std::ptrdiff_t>(calls));
        bool tcp = false;
        for (const auto &e : s.endpoints) {
            if (e.t == transport::udp) {
                // one more receiver than the limit, to answer retransmissions of running calls
                receivers.emplace_back().fd = e.fd;
                // With a limit of 5, i runs from 0 to 5: six receivers and one watcher for each
                // UDP endpoint.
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
        // The wait gives up s.m, and the predicate also catches a stop that came before the wait
        // began.
        s.stop_cv.wait(lock, [&] { return s.stopping; });
    }
    {
        std::lock_guard<std::mutex> lock(s.conns_m);
        s.conns_cv.notify_all();
    }
    // Receivers set aside sleep without a time-out, so they must be woken before the joins.
    for (auto &g : receivers)
        g.stop_all();
    for (auto &t : threads)
        t.join();
    close_connections(s);
    std::lock_guard<std::mutex> lock(s.m);
    // Kept true until everything is joined and closed, so a second rpc_server_listen is refused
    // during the wind-down.
    s.listening = false;
    s.stopping = false;
    set_status(status, rpc_s_ok);
}

// Stops only the calling process's own server, hence no binding is accepted. It returns without
// waiting for running calls, and repeating it succeeds until rpc_server_listen has finished.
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
        // Taking conns_m before notifying means a thread that holds it from checking the flag
        // until it waits cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(s.conns_m);
        s.conns_cv.notify_all();
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
