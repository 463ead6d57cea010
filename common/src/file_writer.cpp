// Whole-file replacement through a new file beside the target and a rename.
#include "common/file_writer.h"

#include "common/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dcehost {

namespace {

void sync_dir(int dir_fd, const std::string &path)
{
    if (dir_fd != AT_FDCWD) {
        fsync(dir_fd); // best effort: the rename itself is what readers see
        return;
    }
    int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A new file of a unique name ".<base>.XXXXXX" beside `path`, made exclusively
// without following a link. Returns its descriptor, or -1 with errno set.
int make_unique_beside(int dir_fd, const std::string &path, std::string *name)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0)
            return -1;
        std::string suffix;
        for (unsigned char r : random)
            suffix += letters[r % (sizeof letters - 1)];
        *name = prefix + "." + base + "." + suffix;
        int fd = openat(dir_fd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the open file to owner:group; enough when it already is theirs.
int give_to(int fd, uid_t owner, gid_t group)
{
    if (fchown(fd, owner, group) == 0)
        return 0;
    int err = errno;
    struct stat st {};
    if (fstat(fd, &st) == 0 && (owner == static_cast<uid_t>(-1) || st.st_uid == owner) &&
        (group == static_cast<gid_t>(-1) || st.st_gid == group))
        return 0;
    return err;
}

} // namespace

std::string directory_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

FileWriter::~FileWriter() { abort(); }

void FileWriter::fail(const char *step, int err)
{
    if (error_)
        return;
    failed_step_ = step;
    error_ = err ? err : EIO;
}

int FileWriter::open(const std::string &path, const FileWriteOptions &o) { return open_at(AT_FDCWD, path, o); }

int FileWriter::open_at(int dir_fd, const std::string &path, const FileWriteOptions &o)
{
    abort();
    error_ = 0;
    failed_step_ = "";
    dir_fd_ = dir_fd;
    sync_dir_ = o.sync_directory;
    sync_data_ = o.sync_data;
    if (path.empty()) {
        fail("open", EINVAL);
        return error_;
    }
    path_ = path;

    mode_t mode = o.mode & 07777;
    uid_t uid = o.uid;
    gid_t gid = o.gid;
    struct stat st;
    if (fstatat(dir_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode) && o.refuse_link) {
            fail("open", ELOOP);
            return error_;
        }
        // only a file of the writing user or of root passes its mode and owner on: a file
        // another user made beforehand (in a directory others can write) is replaced by
        // a new one of the default mode, so that user never reads what is written
        bool trusted = st.st_uid == geteuid() || st.st_uid == 0;
        if (S_ISREG(st.st_mode) && trusted) {
            if (o.keep_mode)
                mode = st.st_mode & 07777;
            if (o.keep_owner && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != getegid())) {
                uid = st.st_uid;
                gid = st.st_gid;
            }
        }
    }

    if (o.temp_path.empty()) {
        fd_ = make_unique_beside(dir_fd_, path_, &temp_);
        if (fd_ < 0) {
            temp_.clear();
            fail("mkstemp", errno);
            return error_;
        }
    } else {
        fd_ = openat(dir_fd_, o.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            fail("open", errno);
            return error_;
        }
        temp_ = o.temp_path;
    }
    if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1))) {
        if (int err = give_to(fd_, uid, gid)) {
            fail("fchown", err);
            int e = error_;
            abort();
            return e;
        }
    }
    if (fchmod(fd_, mode) < 0) {
        fail("fchmod", errno);
        int e = error_;
        abort();
        return e;
    }
    return 0;
}

int FileWriter::write(const void *data, std::size_t size)
{
    if (error_)
        return error_;
    if (fd_ < 0) {
        fail("write", EBADF);
        return error_;
    }
    if (int err = write_all(fd_, data, size))
        fail("write", err);
    return error_;
}

int FileWriter::commit()
{
    if (fd_ < 0 && !error_)
        fail("write", EBADF);
    if (!error_ && sync_data_ && fsync(fd_) < 0)
        fail("fsync", errno);
    if (fd_ >= 0) {
        int rc = close(fd_);
        fd_ = -1;
        if (rc < 0)
            fail("close", errno);
    }
    if (!error_ && temp_ != path_ && renameat(dir_fd_, temp_.c_str(), dir_fd_, path_.c_str()) < 0)
        fail("rename", errno);
    if (error_) {
        int err = error_;
        abort();
        return err;
    }
    temp_.clear();
    if (sync_dir_)
        sync_dir(dir_fd_, path_);
    return 0;
}

void FileWriter::abort()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlinkat(dir_fd_, temp_.c_str(), 0);
        temp_.clear();
    }
}

int replace_file(const std::string &path, const void *data, std::size_t size, const FileWriteOptions &options,
                 const char **failed_step)
{
    FileWriter w;
    int err = w.open(path, options);
    if (!err)
        err = w.write(data, size);
    if (!err)
        err = w.commit();
    if (failed_step)
        *failed_step = err ? w.failed_step() : "";
    return err;
}

} // namespace dcehost
