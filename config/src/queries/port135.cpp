// Whether the endpoint mapper's UDP port 135 is free for dced.
#include "cellconf/daemon_probes.h"
#include "cellconf/messages.h"
#include "cellconf/system_info.h"

#include <dce/dce_clock.h>

#include <cerrno>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Tests UDP port 135 by binding a socket to it on all addresses and closing it at once: 0 means
// free, 1 in use, -1 any other failure, with messages. WaitPort135 repeats that test until the
// port is free, the test fails or the minutes run out.
extern "C" int CheckPort135(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        PutMsg(672, EndMsg);
        PutMsg(113, "socket()", -1, err, EndMsg);
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(135);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any);
    // Saved before close(), which may change errno.
    int err = errno;
    close(fd);
    if (rc == 0)
        return 0;
    if (err == EADDRINUSE)
        return 1;
    PutMsg(672, EndMsg);
    PutMsg(113, "bind()", -1, err, EndMsg);
    return -1;
}

unsigned WaitPort135(int minutes, int intervalSeconds)
{
    int state = CheckPort135();
    if (state == 0)
        return 0;
    if (state < 0)
        return 672;
    std::string text = std::to_string(minutes);
    PutMsg(679, text.c_str(), EndMsg);
    // the suite clock, so tests can pass the minutes quickly
    time_t start = dce_clock_time();
    // Time is checked before each sleep, so the wait can overrun by up to one interval. With zero
    // minutes the loop is skipped and 673 follows at once.
    while (dce_clock_time() - start < static_cast<time_t>(minutes) * 60) {
        PerformSleep(intervalSeconds > 0 ? static_cast<unsigned>(intervalSeconds) : 0);
        state = CheckPort135();
        if (state == 0) {
            PutMsg(680, EndMsg);
            return 0;
        }
        if (state < 0)
            return 672;
    }
    PutMsg(673, text.c_str(), EndMsg);
    return 673;
}
