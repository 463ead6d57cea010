// The configuration lock file; see config_lock.h.
#include "cellconf/config_lock.h"
#include "cellconf/messages.h"
#include "common/write_all.h"
#include "data/lock_dir.h"
#include <dce/dce_clock.h>
#include "text/format_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPidBufferSize = 50;
constexpr mode_t kLockMode = 0644;
constexpr char kLockName[] = "cellconf.sem";

// The lock's directory while this process holds the lock, for the signal handler, which
// may neither build paths nor walk them; -1 otherwise.
volatile sig_atomic_t g_handler_dir = -1;

std::string LockPath() { return ConfigLockDirPath() + "/" + kLockName; }

// Reads at most size-1 bytes of the lock file in `dir` without following a link: the
// byte count, -1 when it does not exist, -2 when it cannot be read or is not a regular
// file. Only root and the installation's user can make entries in the directory, so
// whatever regular file is there was written by a real run. Async-signal-safe.
ssize_t ReadLockFile(int dir, char *buf, size_t size)
{
    int fd = openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -2;
    }
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

// Decimal text of the pid without the allocator or stdio. Async-signal-safe.
size_t PidText(pid_t pid, char *out)
{
    char rev[24];
    size_t n = 0;
    unsigned long v = static_cast<unsigned long>(pid);
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (size_t i = 0; i < n; ++i)
        out[i] = rev[n - 1 - i];
    out[n] = '\0';
    return n;
}

// True when the lock file in `dir` holds exactly this process's id. Async-signal-safe.
bool HoldsOwnPid(int dir)
{
    char own[24];
    size_t len = PidText(getpid(), own);
    char buf[kPidBufferSize];
    ssize_t n = ReadLockFile(dir, buf, sizeof buf);
    if (n < 0)
        return false;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
    return static_cast<size_t>(n) == len && std::memcmp(buf, own, len) == 0;
}

void InstallHandler(void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

void ForgetHandlerDir()
{
    int fd = g_handler_dir;
    g_handler_dir = -1;
    if (fd >= 0)
        close(fd);
}

// The lock's directory for one step: open, or errno and the directory at fault.
class LockDir {
  public:
    explicit LockDir(bool create) : fd_(OpenConfigLockDir(create, &where_)), error_(fd_ < 0 ? errno : 0) {}
    ~LockDir()
    {
        if (fd_ >= 0)
            close(fd_); // releases an flock taken on it
    }
    LockDir(const LockDir &) = delete;
    LockDir &operator=(const LockDir &) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }
    const std::string &where() const { return where_; }

  private:
    std::string where_;
    int fd_;
    int error_;
};

// Runs hold an flock on the lock's directory only between reading the lock file and
// writing their own. Only root and the installation's user can open the directory, so a
// wait means another run; one longer than this means that run hangs: the lock then counts
// as taken instead of stopping this run for good.
constexpr double kFlockWaitSeconds = 30;
constexpr double kFlockPollSeconds = 0.05;

// 0 held; EWOULDBLOCK when another run kept it past the wait; another errno on failure.
int FlockWithin(int fd)
{
    const time_t deadline = dce_clock_time() + static_cast<time_t>(kFlockWaitSeconds);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        if (dce_clock_time() > deadline)
            return EWOULDBLOCK;
        dce_clock_sleep_seconds(kFlockPollSeconds);
    }
    return 0;
}

unsigned ReportWriteFailure(const std::string &call, const std::string &path, int err)
{
    PutMsg(101, call.c_str(), 0, err, EndMsg);
    PutMsg(104, path.c_str(), EndMsg);
    return 104;
}

// The directory could not be opened or made, or another user could change it.
unsigned ReportDirFailure(const LockDir &dir)
{
    return ReportWriteFailure(FormatText("open(%s)", dir.where().c_str()), LockPath(), dir.error());
}

int PidInfoAt(int dir, char *buffer)
{
    char buf[kPidBufferSize];
    ssize_t n = ReadLockFile(dir, buf, sizeof buf);
    if (n == -1)
        return 0;
    if (n < 0)
        return 2;
    std::string line(buf, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
        return 2;
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return 0;
}

int CheckPidAt(int dir)
{
    char buffer[kPidBufferSize] = "";
    if (PidInfoAt(dir, buffer) != 0)
        return 2;
    if (!buffer[0])
        return 0;
    errno = 0;
    char *end = nullptr;
    long long pid = std::strtoll(buffer, &end, 10);
    // 0 would probe our own process group; too large is no process id at all
    if (errno || pid <= 0 || static_cast<pid_t>(pid) != pid)
        return 2;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return 1;
    return 0;
}

int IsPidCurrentAt(int dir)
{
    char buffer[kPidBufferSize] = "";
    if (PidInfoAt(dir, buffer) != 0 || !buffer[0])
        return 2;
    char own[24];
    PidText(getpid(), own);
    return std::strcmp(buffer, own) == 0 ? 1 : 0;
}

unsigned SavePidAt(int dir)
{
    char own[24];
    size_t len = PidText(getpid(), own);
    int fd = openat(dir, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode);
    if (fd < 0) {
        if (errno == EEXIST)
            return 18;
        return ReportWriteFailure(FormatText("fopen(%s, \"w\")", LockPath().c_str()), LockPath(), errno);
    }
    int err = dcehost::write_all(fd, own, len);
    if (close(fd) != 0 && !err)
        err = errno;
    if (err) {
        unlinkat(dir, kLockName, 0);
        return ReportWriteFailure("fwrite()", LockPath(), err);
    }
    return IsPidCurrentAt(dir) == 1 ? 0 : 18;
}

} // namespace

int GetPidInfoFromFile(char *buffer, int, char *)
{
    if (!buffer)
        return 2;
    LockDir dir(false);
    if (dir.fd() < 0)
        return dir.error() == ENOENT ? 0 : 2; // no directory, no lock file
    return PidInfoAt(dir.fd(), buffer);
}

int CheckPid(void)
{
    LockDir dir(false);
    if (dir.fd() < 0)
        return dir.error() == ENOENT ? 0 : 2;
    return CheckPidAt(dir.fd());
}

int IsPidCurrent(void)
{
    LockDir dir(false);
    return dir.fd() < 0 ? 2 : IsPidCurrentAt(dir.fd());
}

unsigned SavePid(void)
{
    LockDir dir(true);
    return dir.fd() < 0 ? ReportDirFailure(dir) : SavePidAt(dir.fd());
}

void ErasePidFile(void)
{
    LockDir dir(false);
    if (dir.fd() >= 0)
        unlinkat(dir.fd(), kLockName, 0);
}

unsigned GetandLockSemaphore(int, char *)
{
    SetSemSignalHandler();
    LockDir dir(true);
    if (dir.fd() < 0)
        return ReportDirFailure(dir);
    int err = FlockWithin(dir.fd());
    if (err == EWOULDBLOCK)
        return 18;
    if (err)
        return ReportWriteFailure(FormatText("flock(%s)", ConfigLockDirPath().c_str()), LockPath(), err);
    if (CheckPidAt(dir.fd()) == 1)
        return 18;
    // stale, not an id, or not a regular file: nobody holds it, and the flock keeps others out
    unlinkat(dir.fd(), kLockName, 0);
    unsigned rc = SavePidAt(dir.fd());
    if (rc == 0) {
        // opened anew, not dup'ed: a duplicate would keep the flock held with the lock;
        // swapped in one store
        int old = g_handler_dir;
        g_handler_dir = openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (old >= 0)
            close(old);
    }
    return rc;
}

unsigned CleanupSemaphore(int, char *)
{
    LockDir dir(false);
    if (dir.fd() >= 0 && HoldsOwnPid(dir.fd()))
        unlinkat(dir.fd(), kLockName, 0);
    return 0;
}

unsigned UnlockAndFreeSemaphore(int, char *)
{
    CleanupSemaphore(0, nullptr);
    SetDefaultSignalHandler();
    return 0;
}

void SetSemSignalHandler(void) { InstallHandler(sem_sig_handler); }

void SetDefaultSignalHandler(void)
{
    InstallHandler(SIG_DFL);
    ForgetHandlerDir();
}

extern "C" void sem_sig_handler(int)
{
    int saved = errno;
    int dir = g_handler_dir;
    if (dir >= 0 && HoldsOwnPid(dir))
        unlinkat(dir, kLockName, 0);
    errno = saved;
    _exit(1);
}
