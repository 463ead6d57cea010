// Reading a reply without echo. The terminal's settings are restored by the
// normal path and, when a signal ends the read, by the signal handler itself
// before the signal is passed on: a process ended by SIGINT at a password prompt
// must not leave the user's terminal silent.
#include <dce/dce_prompt.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Shared with the handler; set before the handlers go in, one read at a time.
int g_fd = -1;
struct termios g_saved;
struct sigaction g_previous[kSignalCount];
volatile sig_atomic_t g_caught = 0;

int slot_of(int sig)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

extern "C" void on_signal(int sig)
{
    int saved_errno = errno;
    tcsetattr(g_fd, TCSANOW, &g_saved);
    g_caught = sig;
    errno = saved_errno;
}

void write_all(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

class QuietTerminal {
  public:
    explicit QuietTerminal(int fd)
    {
        g_fd = fd;
        g_caught = 0;
        if (tcgetattr(fd, &g_saved) != 0)
            return;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal; // no SA_RESTART: the read ends with EINTR
        sigemptyset(&sa.sa_mask);
        for (int sig : kSignals)
            sigaddset(&sa.sa_mask, sig);
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &sa, &g_previous[i]);
        struct termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        active_ = true;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool active() const { return active_; }
    ~QuietTerminal()
    {
        if (!active_)
            return;
        tcsetattr(g_fd, TCSANOW, &g_saved);
        if (!g_caught)
            write_all(g_fd, "\n", 1); // the user's line end was not echoed
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &g_previous[i], nullptr);
        if (g_caught && slot_of(g_caught) >= 0)
            raise(g_caught); // as it would have come without the reader
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

  private:
    bool active_ = false;
};

// Waits for input with the reader's signals let through only while waiting, so a
// signal cannot slip in between a check and a blocking read; a signal taken by
// another thread is seen at the next round.
int wait_readable(int fd, bool guarded)
{
    if (!guarded)
        return 0;
    sigset_t block, open;
    sigemptyset(&block);
    for (int sig : kSignals)
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &open);
    int rc = 0;
    for (;;) {
        if (g_caught) {
            rc = EINTR;
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        struct timespec round = {0, 200000000};
        int n = ppoll(&p, 1, &round, &open);
        if (n > 0)
            break;
        if (n < 0 && errno != EINTR) {
            rc = errno;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    return rc;
}

// One line, byte by byte so that nothing after it is taken from the input.
int read_line(int fd, bool guarded, char *reply, int size)
{
    int used = 0;
    bool any = false;
    for (;;) {
        if (int rc = wait_readable(fd, guarded))
            return rc;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR && !g_caught)
                continue;
            return errno;
        }
        if (n == 0)
            return any ? 0 : ENODATA;
        any = true;
        if (c == '\n')
            return 0;
        if (used < size - 1) {
            reply[used++] = c;
            reply[used] = '\0';
        }
    }
}

} // namespace

extern "C" int _dce_TsOdHqnVWp(const char *prompt, int flags, char *reply, int size)
{
    if (!reply || size < 1)
        return EINVAL;
    reply[0] = '\0';
    static std::mutex one_reader; // one terminal, one set of saved settings
    std::lock_guard<std::mutex> lock(one_reader);

    const int in = STDIN_FILENO;
    const bool terminal = isatty(in) == 1;
    int status;
    {
        QuietTerminal quiet(terminal ? in : -1);
        if (prompt)
            write_all(terminal ? in : STDERR_FILENO, prompt, std::strlen(prompt));
        status = read_line(in, quiet.active(), reply, size);
        if (g_caught)
            status = EINTR;
    }
    if (status != 0)
        reply[0] = '\0';
    return status;
}
