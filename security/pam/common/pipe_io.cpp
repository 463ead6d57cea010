// Moving records over the helper's socket: one message per record, never SIGPIPE, and on
// pam_cell's side a bound on how long a reply may take.
#include "pamcell/record_codec.h"
#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <dce/dce_clock.h>

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>

namespace pamcell {

namespace {

// Carries one record per socket message and takes a message in only when its length is exactly
// what the caller asked for. The reader fixes a deadline on the monotonic clock, then alternates a
// bounded poll with a nonblocking receive until a message or a failure comes. Failures are logged
// and come back as 1, with errno set by the reader. A process marked by dce_pam_set_child reads
// without a deadline.
long long now_ms()
{
    fn_trace t(__func__);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return t.ret(static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

void read_failed(int err)
{
    fn_trace t(__func__);
    pam_cell_log(LOG_ERR, "pipe read failed: %d", err);
    pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
}

// waits for readability until the deadline (-1: none); 0, or the errno
int wait_readable(int fd, long long deadline)
{
    fn_trace t(__func__);
    for (;;) {
        int timeout = -1;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            if (left <= 0)
                return t.ret(ETIMEDOUT);
            // Capped at a minute so the cast cannot overflow; the loop then works out the rest, so
            // 150000 ms are waited as 60000, 60000 and 30000.
            timeout = left > 60000 ? 60000 : static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, timeout);
        // A hangup or error event counts too: the receive that follows tells which it was.
        if (n > 0)
            return t.ret(0);
        if (n < 0 && errno != EINTR)
            return t.ret(errno);
    }
}

} // namespace

long long reply_timeout_ms()
{
    fn_trace t(__func__);
    // The scale divides the wait: at a scale of 4 a reply gets a quarter of kReplyTimeoutSeconds.
    return t.ret(static_cast<long long>(kReplyTimeoutSeconds * 1000 / dce_clock_scale()));
}

int dce_pam_write_pipe(int fd, const void *buffer, size_t length)
{
    fn_trace t(__func__);
    for (;;) {
        ssize_t n = send(fd, buffer, length, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length))
            return t.ret(0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
            }
            continue;
        }
        int err = n < 0 ? errno : EMSGSIZE;
        pam_cell_log(LOG_ERR, "pipe write failed: %d", err);
        pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
        return t.ret(1);
    }
}

int dce_pam_read_pipe(int fd, void *buffer, size_t length)
{
    fn_trace t(__func__);
    long long deadline = dce_pam_get_child() ? -1 : now_ms() + reply_timeout_ms();
    for (;;) {
        if (int err = wait_readable(fd, deadline)) {
            read_failed(err);
            errno = err;
            return t.ret(1);
        }
        // one spare byte tells a longer message from one of the right size
        unsigned char spare;
        iovec iov[2] = {{buffer, length}, {&spare, 1}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        // Must not block: if the message is gone after poll, EAGAIN leads back to the wait under
        // the same deadline.
        ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            int err = errno;
            read_failed(err);
            errno = err;
            return t.ret(1);
        }
        if (n == 0 && length != 0) {
            read_failed(0); // the other side has ended
            errno = EPIPE;
            return t.ret(1);
        }
        // For a length of 100, a message of 101 bytes gives n = 101, and one of 300 gives 101 with
        // MSG_TRUNC.
        if (static_cast<size_t>(n) != length || (m.msg_flags & MSG_TRUNC)) {
            read_failed(EMSGSIZE);
            errno = EMSGSIZE;
            return t.ret(1);
        }
        return t.ret(0);
    }
}

} // namespace pamcell
