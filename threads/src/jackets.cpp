// accept and select as alert points: the wait is a poll on the caller's
// descriptors and on the thread's wake descriptor, which an alert makes readable.
#include "internal.h"

#include <dce/dce_jacket.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

using namespace dcethreads;

namespace {

// What select reports for a descriptor, from what poll reports (as Linux does).
constexpr short kReadable = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kExceptional = POLLPRI;

// An alert is raised by a jump past every frame between here and the handler: no
// call below raises while it owns memory; they answer kAlerted, and the public
// entry raises after they have returned.
constexpr int kAlerted = -2;

// Polls fds (the wake descriptor is added at the end) until one is ready, the
// deadline passes (null: none), a signal comes or an alert is due (kAlerted).
// Answers poll's result for the caller's descriptors, or -1 with errno.
int alertable_poll(std::vector<pollfd> &fds, const timespec *deadline)
{
    Tcb *t = self_tcb();
    const size_t own = fds.size();
    for (;;) {
        int wake = fd_wait_begin(t);
        if (wake == kAlertDue)
            return kAlerted;
        fds.resize(own);
        if (wake >= 0)
            fds.push_back(pollfd{wake, POLLIN, 0});
        timespec left{};
        if (deadline) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long ns = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
            if (ns < 0)
                ns = 0;
            left = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        }
        int n = ppoll(fds.data(), fds.size(), deadline ? &left : nullptr, nullptr);
        int err = errno;
        bool woken = wake >= 0 && fds.back().revents != 0;
        fds.resize(own);
        if (fd_wait_end(t))
            return kAlerted;
        if (n < 0) {
            errno = err;
            return -1;
        }
        int ready = n - (woken ? 1 : 0);
        if (ready > 0 || !woken)
            return ready;
        // woken without an alert due (it was taken back, or cancellation is off): wait on
    }
}

int wait_for_connection(int socket)
{
    std::vector<pollfd> fds{pollfd{socket, POLLIN, 0}};
    int n = alertable_poll(fds, nullptr);
    if (n >= 0 && (fds[0].revents & POLLNVAL)) {
        errno = EBADF;
        return -1;
    }
    return n;
}

int select_fds(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    std::vector<pollfd> fds;
    for (int fd = 0; fd < nfds; ++fd) {
        short events = 0;
        if (readfds && FD_ISSET(fd, readfds))
            events |= POLLIN;
        if (writefds && FD_ISSET(fd, writefds))
            events |= POLLOUT;
        if (exceptfds && FD_ISSET(fd, exceptfds))
            events |= POLLPRI;
        if (events)
            fds.push_back(pollfd{fd, events, 0});
    }
    timespec deadline{};
    if (timeout) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        long long ns = deadline.tv_nsec + (timeout->tv_usec % 1000000) * 1000LL;
        deadline.tv_sec += timeout->tv_sec + timeout->tv_usec / 1000000 + ns / 1000000000LL;
        deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    }
    int n = alertable_poll(fds, timeout ? &deadline : nullptr);
    if (n == kAlerted)
        return kAlerted;
    if (timeout) { // the time not waited, as Linux's select leaves it
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (deadline.tv_sec - now.tv_sec) * 1000000LL + (deadline.tv_nsec - now.tv_nsec) / 1000;
        if (left < 0)
            left = 0;
        timeout->tv_sec = static_cast<time_t>(left / 1000000);
        timeout->tv_usec = static_cast<suseconds_t>(left % 1000000);
    }
    if (n < 0)
        return -1;
    for (const pollfd &p : fds)
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    if (readfds)
        FD_ZERO(readfds);
    if (writefds)
        FD_ZERO(writefds);
    if (exceptfds)
        FD_ZERO(exceptfds);
    int count = 0;
    for (const pollfd &p : fds) {
        if ((p.events & POLLIN) && (p.revents & kReadable)) {
            FD_SET(p.fd, readfds);
            ++count;
        }
        if ((p.events & POLLOUT) && (p.revents & kWritable)) {
            FD_SET(p.fd, writefds);
            ++count;
        }
        if ((p.events & POLLPRI) && (p.revents & kExceptional)) {
            FD_SET(p.fd, exceptfds);
            ++count;
        }
    }
    return count;
}

} // namespace

extern "C" {

int pthread_Accept(int socket, struct sockaddr *address, socklen_t *address_len)
{
    ensure_init();
    const int entry_errno = errno;
    alert_point();
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0)
        return -1;
    if (!(flags & O_NONBLOCK)) {
        int ready = wait_for_connection(socket);
        if (ready == kAlerted)
            raise_alerted();
        if (ready < 0)
            return -1;
    }
    int fd = accept(socket, address, address_len);
    if (fd >= 0)
        errno = entry_errno;
    return fd;
}

int pthread_Select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    ensure_init();
    const int entry_errno = errno;
    if (nfds < 0 || nfds > FD_SETSIZE || (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
        errno = EINVAL;
        return -1;
    }
    alert_point();
    int count = select_fds(nfds, readfds, writefds, exceptfds, timeout);
    if (count == kAlerted)
        raise_alerted();
    if (count < 0)
        return -1;
    errno = entry_errno;
    return count;
}

} // extern "C"
