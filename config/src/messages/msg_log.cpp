// Appending to the configuration logs.
#include <cellconf/dcepath.h>
#include <cellconf/messages.h>
#include <cellconf/startup.h>
#include "common/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// "hh:mm:ss", the fourth word of ctime's text, or empty
std::string time_of_day()
{
    time_t now = time(nullptr);
    char buf[64];
    if (!ctime_r(&now, buf))
        return {};
    const char *p = buf;
    for (int word = 0; word < 4; ++word) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n')
            ++p;
        if (word == 3 && p > start)
            return std::string(start, static_cast<size_t>(p - start));
    }
    return {};
}

// Whether a group or every user may add names to the directory that holds path.
bool directory_shared(const char *path)
{
    std::string dir = path;
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    struct stat st;
    return stat(dir.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Root, this process's user and the installation's user (the owner of the DCE path).
bool trusted_owner(uid_t uid)
{
    struct stat st;
    return uid == 0 || uid == geteuid() || (stat(GetDCEPath(), &st) == 0 && st.st_uid == uid);
}

// Opens path only as a regular file, never through a symbolic link and never blocking
// on a FIFO: logs and the files copied into them may sit in directories others can
// write. A log written there must be ours, root's or the installation's user's, and have
// no other name: a file another user made, or a hard link he made, would take our lines
// where he chooses.
// -1 (errno set) when refused.
int open_regular(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    bool refused = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!refused && (flags & O_ACCMODE) != O_RDONLY && (!trusted_owner(st.st_uid) || st.st_nlink != 1) &&
        directory_shared(path))
        refused = true;
    if (refused) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

extern "C" {

int WriteMessageToLog(const char *path, const char *text)
{
    if (!path || !*path)
        return 16;
    std::string when = time_of_day();
    std::string record = when.empty() ? std::string(text ? text : "") : when + ": " + (text ? text : "");
    sp.LockMutex();
    int rc = 12;
    // a refused log (a link, a FIFO, a device) counts as one that cannot be written
    int fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd >= 0) {
        // one write per record; a short write or a failed close is a failure
        bool ok = dcehost::write_all(fd, record.data(), record.size()) == 0;
        if (close(fd) != 0)
            ok = false;
        rc = ok ? 0 : 12;
    }
    sp.UnlockMutex();
    return rc;
}

// Copies file's content to the end of log without a shell.
void AppendFile(const char *file, const char *log)
{
    if (!file || !log)
        return;
    sp.LockMutex();
    int in = open_regular(file, O_RDONLY, 0);
    if (in >= 0) {
        int out = open_regular(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (out >= 0) {
            char buf[8192];
            ssize_t n;
            while ((n = read(in, buf, sizeof buf)) > 0 && dcehost::write_all(out, buf, static_cast<size_t>(n)) == 0) {
            }
            close(out);
        }
        close(in);
    }
    sp.UnlockMutex();
}

void AppendFileToLog(const char *file)
{
    if (!file || !*file)
        return;
    if (sp.log_name && sp.log_name[0])
        AppendFile(file, sp.log_name);
    if (sp.run_log_enabled && sp.run_log_name && sp.run_log_name[0])
        AppendFile(file, sp.run_log_name);
}

const char *GetTraceLogName(void) { return sp.trace_log_name && sp.trace_log_name[0] ? sp.trace_log_name : nullptr; }

const char *GetExtraLogName(void) { return sp.extra_log_name && sp.extra_log_name[0] ? sp.extra_log_name : nullptr; }

} // extern "C"
