// Whole-file replacement by temporary file, fsync and rename.
#include "file/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dce_file {

namespace {

// Gives the open file to owner:group; it is enough when it already is theirs.
int give_to(int fd, uid_t owner, gid_t group)
{
    if (fchown(fd, owner, group) == 0)
        return 0;
    // Saved before fstat can overwrite errno, so the caller gets fchown's reason.
    int err = errno;
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_uid == owner && st.st_gid == group ? 0 : err;
}

} // namespace

int replace_file(const std::string &path, const void *data, size_t size, mode_t mode)
{
    // With -1 for both ids the overload below skips give_to, and the file keeps the ownership it
    // was created with.
    return replace_file(path, data, size, mode, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
}

int replace_file(const std::string &path, const void *data, size_t size, mode_t mode, uid_t owner, gid_t group)
{
    size_t slash = path.rfind('/');
    // "a" gives ".", "/a" gives "/" and "/etc/a" gives "/etc".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tmp.XXXXXX";
    // Writes the chosen name into tmp, which rename and unlink use later.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1))
        err = give_to(fd, owner, group);
    // The mode follows the ownership change because chown can clear the set-user-ID and
    // set-group-ID bits.
    if (err == 0 && fchmod(fd, mode) != 0)
        err = errno;
    const char *p = static_cast<const char *>(data);
    for (size_t done = 0; err == 0 && done < size;) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so EIO ends the loop.
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    // Closes after a failure too, but keeps the earlier error.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return err;
    }
    // the rename itself is made durable by syncing the directory
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so the result stays 0 even if the directory cannot be
    // opened.
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

} // namespace dce_file
