// accept and select through the threads layer: results as the C library's, alerts
// end the wait, errno is kept.
#include <dce/dce_exc.h>
#include <dce/dce_jacket.h>
#include <dce/dce_pthread.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns a listening loopback socket, or -1 if a step fails. The port is left at 0, so the kernel
// picks a free one and tests cannot collide; getsockname then tells the caller which it was.
int listener(sockaddr_in *where)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(where), &len) != 0)
        return -1;
    return s;
}

// Succeeds before anyone calls accept, since the kernel completes the connection in the listener's
// queue. One thread can therefore connect first and accept afterwards.
int connect_to(const sockaddr_in &where)
{
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && connect(c, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        close(c);
        return -1;
    }
    return c;
}

// A thread of the layer blocked in one jacket until it returns or is alerted.
struct Blocked {
    std::atomic<bool> started{false};
    // An alert leaves the call by an exception, before its value is assigned. A result of 0
    // together with alerted therefore means that the call never returned normally.
    std::atomic<int> result{0};
    std::atomic<bool> alerted{false};
};

TEST(Accept, ReturnsTheConnectionAndItsPeerAndKeepsErrno)
{
    sockaddr_in where{};
    int s = listener(&where);
    ASSERT_GE(s, 0);
    int c = connect_to(where);
    ASSERT_GE(c, 0);
    sockaddr_in peer{}, mine{};
    socklen_t plen = sizeof peer, mlen = sizeof mine;
    // A value that none of the following calls would set by itself, so finding it afterwards shows
    // that success leaves errno alone.
    errno = ENOTTY;
    int fd = pthread_Accept(s, reinterpret_cast<sockaddr *>(&peer), &plen);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(errno, ENOTTY);
    // The peer address reported by accept must be the client's own local address, so the two ports
    // are compared.
    ASSERT_EQ(getsockname(c, reinterpret_cast<sockaddr *>(&mine), &mlen), 0);
    EXPECT_EQ(peer.sin_port, mine.sin_port);
    EXPECT_EQ(plen, sizeof peer);
    close(fd);
    close(c);

    // a non-blocking listener answers at once, as accept does
    ASSERT_EQ(fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK), 0);
    // The single connection was taken above and the queue is empty; a blocking listener would wait
    // here for ever.
    EXPECT_EQ(pthread_Accept(s, nullptr, nullptr), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    close(s);

    EXPECT_EQ(pthread_Accept(s, nullptr, nullptr), -1); // closed
    EXPECT_EQ(errno, EBADF);
    // Not closed but never put into the listening state, which gives EINVAL and not EBADF.
    int unbound = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(pthread_Accept(unbound, nullptr, nullptr), -1); // not listening
    EXPECT_EQ(errno, EINVAL);
    close(unbound);
}

// No client ever connects, so just the alert can end the accept. The close stands after ENDTRY and
// so runs whether the call returned or raised.
void *accept_until_alerted(void *arg)
{
    auto *b = static_cast<Blocked *>(arg);
    sockaddr_in where{};
    int s = listener(&where);
    // started is set inside the frame, so once the main thread sees it and sends the alert, the
    // handler is in place to catch it.
    TRY b->started = true;
    b->result = pthread_Accept(s, nullptr, nullptr);
    CATCH(cma_e_alerted)
    b->alerted = true;
    ENDTRY
    close(s);
    return nullptr;
}

// Nothing is written and the write end stays open, so the reader sees neither data nor end of
// file, and a null time-out means no limit. The alert is the one thing left to end the select.
void *select_until_alerted(void *arg)
{
    auto *b = static_cast<Blocked *>(arg);
    int p[2];
    if (pipe(p) != 0)
        return nullptr;
    TRY b->started = true;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(p[0], &r);
    b->result = pthread_Select(p[0] + 1, &r, nullptr, nullptr, nullptr);
    CATCH(cma_e_alerted)
    b->alerted = true;
    ENDTRY
    close(p[0]);
    close(p[1]);
    return nullptr;
}

TEST(Jackets, AlertEndsAWaitThatNothingElseWouldEnd)
{
    for (auto body : {accept_until_alerted, select_until_alerted}) {
        // The thread works on this local object through a pointer, so the join has to come before
        // the end of the loop body.
        Blocked b;
        dce_pthread_t t;
        ASSERT_EQ(dce_pthread_create(&t, dce_pthread_attr_default, body, &b), 0);
        while (!b.started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // most often inside the wait by now
        ASSERT_EQ(dce_pthread_cancel(t), 0);
        ASSERT_EQ(dce_pthread_join(t, nullptr), 0);
        // It does not matter whether the alert arrived before or during the wait: started was
        // already set, so both cases must end in the handler.
        EXPECT_TRUE(b.alerted);
        EXPECT_EQ(b.result, 0);
    }
}

TEST(Jackets, DisabledAlertLetsTheWaitFinish)
{
    // with cancellation off the alert stays pending: select ends on its data, and the
    // alert comes at the next alert point
    static int p[2];
    ASSERT_EQ(pipe(p), 0);
    static Blocked b;
    static std::atomic<bool> raised_later{false};
    dce_pthread_t t;
    ASSERT_EQ(dce_pthread_create(
                  &t, dce_pthread_attr_default,
                  [](void *) -> void * {
                      // Switched off before started is set, so the alert sent by the main thread
                      // cannot arrive while it could still end the select.
                      dce_pthread_setcancel(DCE_CANCEL_OFF);
                      fd_set r;
                      FD_ZERO(&r);
                      FD_SET(p[0], &r);
                      b.started = true;
                      b.result = pthread_Select(p[0] + 1, &r, nullptr, nullptr, nullptr);
                      dce_pthread_setcancel(DCE_CANCEL_ON);
                      // The alert sent during the select is still pending and is raised here,
                      // inside a frame that can catch it.
                      TRY dce_pthread_testcancel();
                      CATCH(cma_e_alerted)
                      raised_later = true;
                      ENDTRY
                      return nullptr;
                  },
                  nullptr),
              0);
    while (!b.started)
        std::this_thread::yield();
    // The alert goes first and the data second. Were the alert acted on, the select would be left
    // without a result and the check for 1 would fail.
    ASSERT_EQ(dce_pthread_cancel(t), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(dce_pthread_join(t, nullptr), 0);
    EXPECT_EQ(b.result, 1);
    EXPECT_TRUE(raised_later);
    close(p[0]);
    close(p[1]);
}

TEST(Select, ReportsAsSelectDoes)
{
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    ASSERT_EQ(write(a[1], "x", 1), 1);
    // select takes the highest descriptor plus one, not a count of descriptors.
    int nfds = std::max({a[0], a[1], b[0], b[1]}) + 1;

    fd_set r, w;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_SET(a[0], &r);
    FD_SET(b[0], &r);
    FD_SET(b[1], &w);
    timeval none{0, 0};
    errno = ENOTTY;
    // The result counts ready descriptors over all sets: a[0] has a byte to read and b[1] has room
    // to write, which makes 2. The bit of the empty b[0] is cleared.
    ASSERT_EQ(pthread_Select(nfds, &r, &w, nullptr, &none), 2); // a's data, b's room
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_TRUE(FD_ISSET(a[0], &r));
    EXPECT_FALSE(FD_ISSET(b[0], &r));
    EXPECT_TRUE(FD_ISSET(b[1], &w));

    // nothing ready: 0 and empty sets when the time-out passes
    FD_ZERO(&r);
    // The sets are overwritten with the answer, so they have to be filled again before each call.
    FD_SET(b[0], &r);
    timeval shortly{0, 1000};
    ASSERT_EQ(pthread_Select(nfds, &r, nullptr, nullptr, &shortly), 0);
    EXPECT_FALSE(FD_ISSET(b[0], &r));
    // The time left is written back, as select does on Linux, and after a full time-out nothing is
    // left of the 1000 microseconds.
    EXPECT_EQ(shortly.tv_sec, 0);
    EXPECT_EQ(shortly.tv_usec, 0);

    // a closed writer makes the reader readable (end of file)
    close(b[1]);
    FD_ZERO(&r);
    FD_SET(b[0], &r);
    ASSERT_EQ(pthread_Select(nfds, &r, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(FD_ISSET(b[0], &r));

    // errors
    FD_ZERO(&r);
    FD_SET(b[1], &r); // closed
    // On an error the sets must keep their contents, so a copy is compared byte by byte.
    fd_set kept = r;
    EXPECT_EQ(pthread_Select(nfds, &r, nullptr, nullptr, &none), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(0, memcmp(&r, &kept, sizeof r));
    // No sets are passed, so the count alone causes the error: it would include a descriptor that
    // an fd_set has no bit for.
    EXPECT_EQ(pthread_Select(FD_SETSIZE + 1, nullptr, nullptr, nullptr, &none), -1);
    EXPECT_EQ(errno, EINVAL);
    timeval negative{-1, 0};
    EXPECT_EQ(pthread_Select(0, nullptr, nullptr, nullptr, &negative), -1);
    EXPECT_EQ(errno, EINVAL);
    close(a[0]);
    close(a[1]);
    close(b[0]);
}

} // namespace
