// The server core: port file, accept loop, listener, workers, and the collection of idle
// connections.
//
// Departures from the older daemon, each for a fault it had: a connection that never sends
// is collected like any other idle one (it counts as used when accepted), and accepting
// backs off when descriptors run out; a worker never waits for a slow sender (a request
// that arrives in pieces is kept per connection until it is whole or its time-out
// passes); a connection that returns to the idle set is watched again at once (it used to
// wait for the listener's next poll); replies go out in one writev with TCP_NODELAY; sends
// never raise SIGPIPE.
//
// The idle connections are watched through one epoll set, each connection armed for one
// event (EPOLLONESHOT). The wait on that set is the listener's: it is made by the workers
// that are idle, each taking one ready connection from it, queueing it as active and
// serving it; the worker that returns a connection re-arms it. So a request wakes one
// thread, as a plain server's would, where a separate listener thread made it two (the
// listener, then the worker it handed the connection to). The listener thread keeps the
// collection of idle connections on its period. polled_fds and active_fds stay the record
// of where each connection is; a connection that is ready while every worker is busy waits
// in the set's ready list until one is free.
#include "nsscelld.h"

#include <dce/dce_clock.h>
#include <dce/dce_jacket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nsscell {

namespace {

constexpr int kMaxFd = 1024;

struct connection {
    unsigned char buf[sizeof(request)];
    size_t have = 0;
    time_t first_byte = 0; // when the request under way began
    std::string unsent;    // the rest of a reply the client has no room for yet
    time_t last_sent = 0;  // when the reply in unsent last moved
    enum_state *slots[3] = {};
    long peer = -1; // the uid of the other end; -1 when it cannot be told
};

std::mutex fdset_mutex;
fd_set polled_fds, active_fds;
time_t lastused[kMaxFd];
connection conns[kMaxFd];
int watch_fd = -1; // the epoll set of the polled connections

time_t now() { return dce_clock_time(); }

// lock held: fd joins the polled set and is watched for its next request, or for room
// for the rest of its reply
void poll_locked(int fd, int how)
{
    FD_CLR(fd, &active_fds);
    FD_SET(fd, &polled_fds);
    epoll_event ev{};
    ev.events = (conns[fd].unsent.empty() ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
    ev.data.fd = fd;
    epoll_ctl(watch_fd, how, fd, &ev);
}

// lock held
void close_connection_locked(int fd)
{
    release_states(conns[fd].slots);
    conns[fd].have = 0;
    conns[fd].unsent.clear();
    conns[fd].peer = -1;
    lastused[fd] = 0;
    FD_CLR(fd, &polled_fds);
    FD_CLR(fd, &active_fds);
    NSS_DEBUG(SC_GENERAL, 3, "Closing socket %d", fd);
    epoll_ctl(watch_fd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
}

void close_connection(int fd)
{
    std::lock_guard<std::mutex> lock(fdset_mutex);
    close_connection_locked(fd);
}

void dopoll(int fd)
{
    std::lock_guard<std::mutex> lock(fdset_mutex);
    poll_locked(fd, EPOLL_CTL_MOD);
}

// the lowest descriptor in set, or -1; a word at a time, as every worker looks on every turn
int lowest_in(const fd_set &set)
{
    unsigned long words[sizeof(fd_set) / sizeof(unsigned long)];
    std::memcpy(words, &set, sizeof words);
    for (size_t i = 0; i < sizeof words / sizeof *words; ++i)
        if (words[i])
            return static_cast<int>(i * 8 * sizeof(unsigned long)) + __builtin_ctzl(words[i]);
    return -1;
}

// lock held: the lowest active connection taken for serving, or -1. The last-used time is
// set here, under the lock the collector reads it under.
int take_active_locked()
{
    int fd = lowest_in(active_fds);
    if (fd >= 0) {
        FD_CLR(fd, &active_fds);
        lastused[fd] = now();
    }
    return fd;
}

// Ready connections move from the polled set to the active one. A ready event may be for a
// connection closed since (collected or evicted): it is no longer polled, and is passed by.
void enqueue_fds(const epoll_event *ready, int n)
{
    std::lock_guard<std::mutex> lock(fdset_mutex);
    for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd >= 0 && fd < kMaxFd && FD_ISSET(fd, &polled_fds)) {
            FD_CLR(fd, &polled_fds);
            FD_SET(fd, &active_fds);
            NSS_DEBUG(SC_GENERAL, 3, "Queueing file descriptor %d", fd);
        }
    }
}

// An idle worker waits on the set of idle connections itself, for one ready connection at
// a time: the kernel wakes one waiter of an epoll set per event, so no other worker stirs.
int dequeue_fd()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(fdset_mutex);
            int fd = take_active_locked();
            if (fd >= 0)
                return fd;
        }
        epoll_event ready;
        int n = epoll_wait(watch_fd, &ready, 1, -1);
        if (n > 0)
            enqueue_fds(&ready, n);
        else if (n < 0 && errno != EINTR)
            NSS_DEBUG(SC_GENERAL, 1, "Error on select: %d", errno);
    }
}

// lock held
void nss_dce_garbage_collect(time_t t)
{
    NSS_DEBUG(SC_GENERAL, 5, "Garbage collecting");
    int freed = 0, idle = 0, active = 0;
    for (int fd = 0; fd < kMaxFd; ++fd) {
        if (FD_ISSET(fd, &active_fds)) {
            ++active;
            if (FD_ISSET(fd, &polled_fds)) {
                NSS_DEBUG(SC_GENERAL, 1, "File descriptor %d idle AND active! clearing.", fd);
                FD_CLR(fd, &polled_fds);
            }
            continue;
        }
        if (!FD_ISSET(fd, &polled_fds))
            continue;
        ++idle;
        const connection &c = conns[fd];
        bool stale = lastused[fd] != 0 && t - lastused[fd] > g_settings.idle_time;
        bool stalled = c.have != 0 && t - c.first_byte > g_settings.comm_timeout;
        bool not_reading = !c.unsent.empty() && t - c.last_sent > g_settings.comm_timeout;
        if (stale || stalled || not_reading) {
            NSS_DEBUG(SC_GENERAL, 5, "Garbage collecting file descriptor %d - last used %d", fd,
                      static_cast<int>(lastused[fd]));
            close_connection_locked(fd);
            ++freed;
        }
    }
    NSS_DEBUG(SC_GENERAL, 5, "Garbage collection freed %d file descriptors (%d idle, %d active)", freed, idle, active);
}

// lock held: the idle connection unused for longest, or -1
int oldest_idle_locked()
{
    int best = -1;
    for (int fd = 0; fd < kMaxFd; ++fd)
        if (FD_ISSET(fd, &polled_fds) && (best < 0 || lastused[fd] < lastused[best]))
            best = fd;
    return best;
}

// The listener: the collection of idle connections on its period. It wakes at the poll
// interval to see whether a collection is due; the wait for requests is the idle workers'.
void listener_thread()
{
    time_t last_gc = now();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(fdset_mutex);
            time_t t = now();
            if (t - last_gc > g_settings.gc_frequency) {
                last_gc = t;
                nss_dce_garbage_collect(t);
            }
        }
        timeval tv;
        double real_ms = static_cast<double>(g_settings.poll_ms) / dce_clock_scale();
        tv.tv_sec = static_cast<time_t>(real_ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>(static_cast<long>(real_ms) % 1000 * 1000);
        if (pthread_Select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno != EINTR)
            NSS_DEBUG(SC_GENERAL, 1, "Error on select: %d", errno);
    }
}

// Sends what the socket takes of iov without waiting; what it has no room for is kept in
// the connection, which returns to the set watched for room: a client that does not read
// its replies holds no worker (the collector ends it after the communication time-out).
// false when the connection failed. The time-out counts from the reply's start or its last
// progress.
bool send_or_keep(int fd, iovec *iov, int iovcnt, bool new_reply)
{
    connection &c = conns[fd];
    bool moved = new_reply;
    for (;;) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(iovcnt);
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        size_t left = n > 0 ? static_cast<size_t>(n) : 0;
        moved = moved || n > 0;
        while (iovcnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --iovcnt;
        }
        if (iovcnt == 0)
            return true;
        iov->iov_base = static_cast<char *>(iov->iov_base) + left;
        iov->iov_len -= left;
        if (n < 0) {
            c.unsent.clear();
            for (int i = 0; i < iovcnt; ++i)
                c.unsent.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
            if (moved)
                c.last_sent = now();
            return true;
        }
    }
}

// the connection back to the set: watched for its next request, or for room for the rest
// of its reply
void return_to_pool(int fd)
{
    if (conns[fd].unsent.empty())
        NSS_DEBUG(SC_GENERAL, 3, "Returning socket %d to the pool", fd);
    dopoll(fd);
}

// a worker's turn with a connection that has room for the rest of its reply
void send_rest(int fd)
{
    connection &c = conns[fd];
    std::string rest;
    rest.swap(c.unsent);
    iovec iov{rest.data(), rest.size()};
    if (!send_or_keep(fd, &iov, 1, false)) {
        close_connection(fd);
        return;
    }
    return_to_pool(fd);
}

// one turn of a worker with a readable connection
void serve(int fd, int worker)
{
    connection &c = conns[fd];
    NSS_DEBUG(SC_GENERAL, 3, "Thread %d dequeued file descriptor %d", worker, fd);
    if (!c.unsent.empty()) {
        send_rest(fd);
        return;
    }
    ssize_t n;
    do
        n = recv(fd, c.buf + c.have, sizeof c.buf - c.have, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        NSS_DEBUG(SC_GENERAL, 1, "Bad read on socket %d", fd);
        close_connection(fd);
        return;
    }
    bool began = c.have == 0 && n > 0;
    if (n > 0)
        c.have += static_cast<size_t>(n);
    if (c.have < sizeof c.buf) {
        // the rest comes later; the set watches for it, and the collector for its time-out
        // (timed only here: a request that comes whole never needs it)
        if (began)
            c.first_byte = now();
        dopoll(fd);
        return;
    }
    request req;
    std::memcpy(&req, c.buf, sizeof req);
    c.have = 0;
    NSS_DEBUG(SC_GENERAL, 2, "Received request:\n\tsocket\t%d\n\tdb\t%d\n\top\t%d\n", fd, req.db, req.op);
    if (req.op == OP_DESTR) {
        close_connection(fd);
        return;
    }
    reply_header rep;
    char *body = nullptr;
    if (nss_dce_dispatch_request(&req, &rep, &body, c.slots, c.peer) < 0) {
        close_connection(fd);
        return;
    }
    if (!body)
        rep.len = 0;
    NSS_DEBUG(SC_GENERAL, 2, "Sending reply:\n\tsocket\t%d\n\tdb\t%d\n\top\t%d\n\tst\t%d\n\tlen\t%d\n", fd, rep.db,
              rep.op, rep.status, rep.len);
    iovec iov[2] = {{&rep, sizeof rep}, {body, rep.len}};
    bool sent = send_or_keep(fd, iov, rep.len ? 2 : 1, true);
    std::free(body);
    if (!sent) {
        close_connection(fd);
        return;
    }
    return_to_pool(fd);
}

void worker_thread(int number)
{
    for (;;)
        serve(dequeue_fd(), number);
}

// a failed start: the port file and the listening socket go (errno kept for the message)
void undo_start(int listen_fd)
{
    int err = errno;
    unlink(kPortFile);
    if (listen_fd >= 0)
        close(listen_fd);
    errno = err;
}

#define FAIL_START(listen_fd, attributes, text, ...)                                                                   \
    do {                                                                                                               \
        undo_start(listen_fd);                                                                                         \
        NSS_SAY(SC_GENERAL, attributes, text, __VA_ARGS__);                                                            \
        std::exit(1);                                                                                                  \
    } while (0)

// a new connection in the table: its number moved below kMaxFd when it is not, at the
// cost of the connection idle for longest
int admit(int fd)
{
    std::lock_guard<std::mutex> lock(fdset_mutex);
    if (fd >= kMaxFd) {
        int victim = oldest_idle_locked();
        if (victim < 0) {
            NSS_SAY(SC_GENERAL, 0x40, "Rejecting socket %d", fd);
            close(fd);
            return -1;
        }
        NSS_DEBUG(SC_GENERAL, 2, "Evicting idle socket %d for a new connection", victim);
        close_connection_locked(victim);
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, victim);
        close(fd);
        if (moved < 0 || moved >= kMaxFd) {
            if (moved >= 0)
                close(moved);
            return -1;
        }
        fd = moved;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        NSS_SAY(SC_GENERAL, 0x40, "Can't make socket %d non-blocking", fd);
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connection &c = conns[fd];
    c.have = 0;
    for (auto &slot : c.slots)
        slot = nullptr;
    uid_t uid;
    c.peer = peer_uid(fd, &uid) ? static_cast<long>(uid) : -1;
    // a connection counts as used when accepted, so one that never sends is collected too
    lastused[fd] = now();
    poll_locked(fd, EPOLL_CTL_ADD);
    return fd;
}

} // namespace

void nsscelld_listen(long nthreads)
{
    setenv("NSS_DCE_BYPASS", "1", 1);
    std::signal(SIGPIPE, SIG_IGN);
    unlink(kPortFile);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        FAIL_START(-1, 0x2010, "socket: errno=%d", errno);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    long port = g_settings.port_min;
    for (; port <= g_settings.port_max; ++port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            break;
    }
    if (port > g_settings.port_max) {
        close(s);
        NSS_SAY(SC_GENERAL, 0x2010, "Couldn't get a port from %d-%d", static_cast<int>(g_settings.port_min),
                static_cast<int>(g_settings.port_max));
        std::exit(1);
    }
    int pf = open(kPortFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    port_file content{static_cast<uint16_t>(port), static_cast<uint16_t>(g_settings.comm_timeout)};
    if (pf < 0 || write(pf, &content.port, 2) != 2 || write(pf, &content.timeout, 2) != 2) {
        int err = errno;
        if (pf >= 0)
            close(pf);
        FAIL_START(s, 0x2010, "Couldn't write binding file: errno=%d", err);
    }
    fchmod(pf, 0644);
    close(pf);
    if (listen(s, static_cast<int>(nthreads < 128 ? 128 : nthreads)) != 0)
        FAIL_START(s, 0x2010, "Couldn't listen: errno=%d", errno);
    watch_fd = epoll_create1(EPOLL_CLOEXEC);
    if (watch_fd < 0)
        FAIL_START(s, 0x2010, "Couldn't listen: errno=%d", errno);
    FD_ZERO(&polled_fds);
    FD_ZERO(&active_fds);
    for (long i = 1; i <= nthreads; ++i) {
        try {
            std::thread(worker_thread, static_cast<int>(i)).detach();
        } catch (const std::system_error &e) {
            FAIL_START(s, 0x1010, "Couldn't create thread %d: %d", static_cast<int>(i), e.code().value());
        }
    }
    try {
        std::thread(listener_thread).detach();
    } catch (const std::system_error &e) {
        FAIL_START(s, 0x1010, "Couldn't create thread %d: %d", 0, e.code().value());
    }
    for (;;) {
        int fd = pthread_Accept(s, nullptr, nullptr);
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // out of descriptors: make room from the idle ones, then wait a little
                NSS_SAY(SC_GENERAL, 0x40, "Accept: out of descriptors (errno=%d); waiting", errno);
                {
                    std::lock_guard<std::mutex> lock(fdset_mutex);
                    int victim = oldest_idle_locked();
                    if (victim >= 0)
                        close_connection_locked(victim);
                }
                usleep(100000);
            } else if (errno != EINTR) {
                NSS_SAY(SC_GENERAL, 0x40, "accept: errno=%d", errno);
            }
            continue;
        }
        admit(fd);
    }
}

} // namespace nsscell
