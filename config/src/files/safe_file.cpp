// Whole-file replacement through a temporary file and a rename.
#include "cellconf/safe_file.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void sync_dir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // best effort: the rename itself is what matters to readers
        close(fd);
    }
}

} // namespace

SafeFileWriter::~SafeFileWriter()
{
    Abort();
}

int SafeFileWriter::Open(const char *path, mode_t new_mode)
{
    Abort();
    error_ = 0;
    failed_step_ = "";
    if (!path || !*path) {
        failed_step_ = "open";
        return error_ = EINVAL;
    }
    path_ = path;
    size_t slash = path_.rfind('/');
    std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string dir = dir_of(path_);
    temp_ = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".XXXXXX";

    mode_t mode = new_mode & 07777;
    struct stat st;
    bool keep_owner = false;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        keep_owner = geteuid() == 0 && (st.st_uid != 0 || st.st_gid != getegid());
    }

    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        failed_step_ = "mkstemp";
        return error_ = errno;
    }
    if (fchmod(fd_, mode) < 0) {
        failed_step_ = "fchmod";
        error_ = errno;
        Abort();
        return error_;
    }
    if (keep_owner && fchown(fd_, st.st_uid, st.st_gid) < 0) {
        failed_step_ = "fchown";
        error_ = errno;
        Abort();
        return error_;
    }
    return 0;
}

int SafeFileWriter::Write(const void *data, size_t size)
{
    if (error_)
        return error_;
    if (fd_ < 0) {
        failed_step_ = "write";
        return error_ = EBADF;
    }
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed_step_ = "write";
            return error_ = errno;
        }
        if (n == 0) {
            failed_step_ = "write";
            return error_ = EIO;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int SafeFileWriter::Commit()
{
    if (fd_ < 0 && !error_) {
        failed_step_ = "write";
        error_ = EBADF;
    }
    if (!error_ && fsync(fd_) < 0) {
        failed_step_ = "fsync";
        error_ = errno;
    }
    if (fd_ >= 0) {
        int rc = close(fd_);
        fd_ = -1;
        if (rc < 0 && !error_) {
            failed_step_ = "close";
            error_ = errno;
        }
    }
    if (!error_ && rename(temp_.c_str(), path_.c_str()) < 0) {
        failed_step_ = "rename";
        error_ = errno;
    }
    if (error_) {
        int err = error_;
        Abort();
        error_ = err;
        return err;
    }
    temp_.clear();
    sync_dir(dir_of(path_));
    return 0;
}

void SafeFileWriter::Abort()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

int ReplaceFile(const char *path, const void *data, size_t size, mode_t new_mode, const char **failed_step)
{
    SafeFileWriter w;
    int err = w.Open(path, new_mode);
    if (!err)
        err = w.Write(data, size);
    if (!err)
        err = w.Commit();
    if (failed_step)
        *failed_step = err ? w.failed_step() : "";
    if (err)
        w.Abort();
    return err;
}
