// The directory of the configuration lock; see lock_dir.h.
//
// The lock used to live in <DCE path>/tmp, which every user may write: whatever another
// user put under its names (a directory, a FIFO, a file he keeps making anew) could hold
// every run off, and removing it safely is not possible in general. The lock therefore
// lives where only root and the installation's user can make entries.
#include "data/lock_dir.h"

#include "cellconf/dcepath.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLockDirParent[] = "var";
constexpr char kLockDirName[] = "cellconf";

// Links on the way are followed: every check is made on the directory that was opened,
// and every later step is taken from its descriptor.
int OpenDirAt(int at, const char *name) { return openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A directory only root and the installation's user can change.
bool Guarded(const struct stat &st, uid_t installer)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == installer) && (st.st_mode & 022) == 0;
}

int Fail(int fd, int err, std::string *where, const std::string &dir)
{
    if (fd >= 0)
        close(fd);
    if (where)
        *where = dir;
    errno = err;
    return -1;
}

} // namespace

std::string ConfigLockDirPath() { return std::string(GetDCEPath()) + "/" + kLockDirParent + "/" + kLockDirName; }

int OpenConfigLockDir(bool create, std::string *where)
{
    const std::string top_path = GetDCEPath();
    const std::string parent_path = top_path + "/" + kLockDirParent;
    const std::string dir_path = ConfigLockDirPath();
    struct stat st;

    int top = open(top_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return Fail(-1, errno, where, top_path);
    if (fstat(top, &st) != 0)
        return Fail(top, errno, where, top_path);
    const uid_t installer = st.st_uid;
    if (!Guarded(st, installer))
        return Fail(top, EPERM, where, top_path);

    int parent = OpenDirAt(top, kLockDirParent);
    int err = errno;
    close(top);
    if (parent < 0)
        return Fail(-1, err, where, parent_path);
    if (fstat(parent, &st) != 0)
        return Fail(parent, errno, where, parent_path);
    if (!Guarded(st, installer))
        return Fail(parent, EPERM, where, parent_path);

    int dir = OpenDirAt(parent, kLockDirName);
    if (dir < 0 && errno == ENOENT && create) {
        if (mkdirat(parent, kLockDirName, 0700) == 0) {
            // root makes it for the installation's user, whose runs must use it too
            if (geteuid() == 0 && installer != 0 &&
                fchownat(parent, kLockDirName, installer, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0)
                return Fail(parent, errno, where, dir_path);
        } else if (errno != EEXIST) { // EEXIST: another run made it in between
            return Fail(parent, errno, where, dir_path);
        }
        dir = OpenDirAt(parent, kLockDirName);
    }
    err = errno;
    close(parent);
    if (dir < 0)
        return Fail(-1, err, where, dir_path);
    // nobody else may even open it: an flock on it is what keeps two runs apart
    if (fstat(dir, &st) != 0)
        return Fail(dir, errno, where, dir_path);
    if (!Guarded(st, installer) || (st.st_mode & 077) != 0)
        return Fail(dir, EPERM, where, dir_path);
    return dir;
}
