// The backups of a response file: their names, and their rotation after a write.
#include "rsp_backups.h"

#include "cellconf/messages.h"
#include "cellconf/rsp_entry.h"

#include <common/file_writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kSecretMode = 0600; // backups hold the passwords the file holds

std::string directory_part(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A 0600 copy of the open file `fd`, made beside `target` and put there by commit().
bool copy_beside(int fd, const std::string &target, dcehost::FileWriter &copy)
{
    dcehost::FileWriteOptions options;
    options.mode = kSecretMode; // a link at the name is replaced, never followed
    if (copy.open(target, options) != 0)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            copy.fail("write", errno);
            break;
        }
        if (n == 0 || copy.write(buffer, static_cast<size_t>(n)) != 0)
            break;
    }
    explicit_bzero(buffer, sizeof buffer);
    return copy.error() == 0;
}

} // namespace

void RspBackupNames(const char *path, char *first, char *second, size_t size)
{
    std::string p = path ? path : "";
    std::string dir = directory_part(p);
    std::string base = p.substr(dir.size());
    std::string stem;
    if (base == "dce.rsp") {
        stem = "dcersp";
    } else {
        size_t dot = base.rfind('.');
        stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    }
    std::snprintf(first, size, "%s%s.bk1", dir.c_str(), stem.c_str());
    std::snprintf(second, size, "%s%s.bk2", dir.c_str(), stem.c_str());
}

bool RotateRspBackups(const std::string &path, dcehost::FileWriter &written)
{
    char firstName[4096], secondName[4096];
    RspBackupNames(path.c_str(), firstName, secondName, sizeof firstName);
    const std::string first = firstName, second = secondName;
    const std::string previous = written.previous_path();

    // What becomes the first backup: a private copy of a previous file this process can
    // read; the file itself, moved, when it cannot (another user's private file); nothing
    // when the name held nothing, or something that is not a file (never opened through).
    dcehost::FileWriter copy;
    bool copied = false, moved = false;
    const char *failedFrom = nullptr, *failedTo = nullptr;
    struct stat st {};
    if (!previous.empty() && lstat(previous.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        int fd = ::open(previous.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            copied = copy_beside(fd, first, copy);
            if (!copied) {
                failedFrom = previous.c_str();
                failedTo = first.c_str();
            }
        } else if (fd < 0 && errno == EACCES) {
            moved = true;
        }
        if (fd >= 0)
            ::close(fd);
    }

    // the first backup becomes the second; the second waits under `older` until the end
    std::string older;
    bool rotated = false;
    if (failedFrom == nullptr) {
        int err = dcehost::replace_keeping(AT_FDCWD, first, second, &older);
        rotated = err == 0;
        if (err != 0 && err != ENOENT) { // ENOENT: there is no first backup
            failedFrom = first.c_str();
            failedTo = second.c_str();
        }
    }

    // the previous file becomes the first; this drops the old second one when the two
    // backups were exchanged
    if (failedFrom == nullptr && (copied || moved)) {
        int err =
            copied ? copy.commit() : (renameat(AT_FDCWD, previous.c_str(), AT_FDCWD, first.c_str()) == 0 ? 0 : errno);
        if (err != 0) {
            failedFrom = previous.c_str();
            failedTo = first.c_str();
        }
    }

    if (failedFrom != nullptr) {
        PutMsg(1437, failedFrom, failedTo, EndMsg);
        if (rotated && dcehost::undo_replace_keeping(AT_FDCWD, first, second, older) != 0)
            PutMsg(1437, second.c_str(), first.c_str(), EndMsg);
        if (written.restore_previous() != 0)
            PutMsg(1437, previous.c_str(), path.c_str(), EndMsg);
        return false;
    }

    // every file is where it belongs: drop what no name keeps
    if (!older.empty() && !(older == first && (copied || moved)))
        unlink(older.c_str()); // the old second backup
    if (!previous.empty() && !moved)
        unlink(previous.c_str()); // copied, or not a file
    written.release_previous();
    return true;
}
