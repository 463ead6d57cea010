// The configuration lock file; see config_lock.h.
#include "cellconf/config_lock.h"
#include "cellconf/dcepath.h"
#include "cellconf/messages.h"
#include "common/write_all.h"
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

// The handler may not build strings: the path is kept here when the handlers go in.
char g_handler_path[4096];

std::string LockDir() { return std::string(GetDCEPath()) + "/tmp"; }
std::string LockPath() { return LockDir() + "/cellconf.sem"; }

// Reads at most size-1 bytes of the file without following a link: the byte count,
// -1 when it does not exist, -2 when it cannot be read or is no lock: only a regular
// file of root or of this process's user is one (anybody who can write tmp/ could plant
// a file holding a live id). Async-signal-safe.
ssize_t ReadLockFile(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? -1 : -2;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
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

// True when the file holds exactly this process's id. Async-signal-safe.
bool HoldsOwnPid(const char *path)
{
    char own[24];
    size_t len = PidText(getpid(), own);
    char buf[kPidBufferSize];
    ssize_t n = ReadLockFile(path, buf, sizeof buf);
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

// Runs hold an flock on the guard beside the lock file only between reading the lock
// file and writing their own. Only this process's user can open the guard, so a wait
// means another run; one longer than this means that run hangs: the lock then counts as
// taken instead of stopping this run for good.
constexpr double kGuardWaitSeconds = 30;
constexpr double kGuardPollSeconds = 0.05;
constexpr char kGuardName[] = "cellconf.sem.guard";
constexpr int kGuardTries = 64;

// The guard as only this process's user may open it: a regular file of its own, one link,
// no access for group or others. tmp/ is writable by others: what else stands under the
// name (a link, a FIFO, another user's file, one others may open) was planted there; it is
// removed and the guard made anew. A descriptor, or -1 with errno.
int OpenGuard(int dir)
{
    for (int i = 0; i < kGuardTries; ++i) {
        int fd = openat(dir, kGuardName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = openat(dir, kGuardName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && (errno == EEXIST || errno == ENOENT))
            continue; // another run made or removed it in between
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
                (st.st_mode & 077) == 0)
                return fd;
            close(fd);
        }
        if (unlinkat(dir, kGuardName, 0) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

// Holds an exclusive flock on the guard for its lifetime; busy() when it could not be had
// within kGuardWaitSeconds.
class GuardLock {
  public:
    explicit GuardLock(const std::string &dir)
    {
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fd_ = dfd < 0 ? -1 : OpenGuard(dfd);
        if (fd_ < 0)
            error_ = errno;
        if (dfd >= 0)
            close(dfd);
        if (fd_ < 0)
            return;
        const time_t deadline = dce_clock_time() + static_cast<time_t>(kGuardWaitSeconds);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                error_ = errno;
                break;
            }
            if (dce_clock_time() > deadline) {
                busy_ = true;
                break;
            }
            dce_clock_sleep_seconds(kGuardPollSeconds);
        }
    }
    ~GuardLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the flock
    }
    GuardLock(const GuardLock &) = delete;
    GuardLock &operator=(const GuardLock &) = delete;
    int error() const { return error_; }
    bool busy() const { return busy_; }

  private:
    int fd_ = -1;
    int error_ = 0;
    bool busy_ = false;
};

unsigned ReportWriteFailure(const std::string &call, const std::string &path, int err)
{
    PutMsg(101, call.c_str(), 0, err, EndMsg);
    PutMsg(104, path.c_str(), EndMsg);
    return 104;
}

} // namespace

int GetPidInfoFromFile(char *buffer, int, char *)
{
    if (!buffer)
        return 2;
    char buf[kPidBufferSize];
    ssize_t n = ReadLockFile(LockPath().c_str(), buf, sizeof buf);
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

int CheckPid(void)
{
    char buffer[kPidBufferSize] = "";
    if (GetPidInfoFromFile(buffer, 0, nullptr) != 0)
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

int IsPidCurrent(void)
{
    char buffer[kPidBufferSize] = "";
    if (GetPidInfoFromFile(buffer, 0, nullptr) != 0 || !buffer[0])
        return 2;
    char own[24];
    PidText(getpid(), own);
    return std::strcmp(buffer, own) == 0 ? 1 : 0;
}

unsigned SavePid(void)
{
    const std::string path = LockPath();
    char own[24];
    size_t len = PidText(getpid(), own);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode);
    if (fd < 0) {
        if (errno == EEXIST)
            return 18;
        return ReportWriteFailure(FormatText("fopen(%s, \"w\")", path.c_str()), path, errno);
    }
    int err = dcehost::write_all(fd, own, len);
    if (close(fd) != 0 && !err)
        err = errno;
    if (err) {
        unlink(path.c_str());
        return ReportWriteFailure("fwrite()", path, err);
    }
    return IsPidCurrent() == 1 ? 0 : 18;
}

void ErasePidFile(void) { unlink(LockPath().c_str()); }

unsigned GetandLockSemaphore(int, char *)
{
    SetSemSignalHandler();
    const std::string dir = LockDir();
    GuardLock guard(dir);
    if (int err = guard.error())
        return ReportWriteFailure(FormatText("fopen(%s, \"w\")", LockPath().c_str()), LockPath(), err);
    if (guard.busy() || CheckPid() == 1)
        return 18;
    // stale, not an id, or a link: nobody holds it, and the flock keeps others out
    ErasePidFile();
    return SavePid();
}

unsigned CleanupSemaphore(int, char *)
{
    const std::string path = LockPath();
    if (HoldsOwnPid(path.c_str()))
        unlink(path.c_str());
    return 0;
}

unsigned UnlockAndFreeSemaphore(int, char *)
{
    CleanupSemaphore(0, nullptr);
    SetDefaultSignalHandler();
    return 0;
}

void SetSemSignalHandler(void)
{
    std::snprintf(g_handler_path, sizeof g_handler_path, "%s", LockPath().c_str());
    InstallHandler(sem_sig_handler);
}

void SetDefaultSignalHandler(void) { InstallHandler(SIG_DFL); }

extern "C" void sem_sig_handler(int)
{
    int saved = errno;
    if (g_handler_path[0] && HoldsOwnPid(g_handler_path))
        unlink(g_handler_path);
    errno = saved;
    _exit(1);
}
