// Whole-file replacement through a new file beside the target and a rename.
#include "common/file_writer.h"

#include "common/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dcehost {

namespace {

void sync_dir(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // best effort: the rename itself is what readers see
        close(fd);
    }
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

FileWriter::~FileWriter()
{
    abort();
}

void FileWriter::fail(const char *step, int err)
{
    if (error_)
        return;
    failed_step_ = step;
    error_ = err ? err : EIO;
}

int FileWriter::open(const std::string &path, const FileWriteOptions &o)
{
    abort();
    error_ = 0;
    failed_step_ = "";
    sync_dir_ = o.sync_directory;
    if (path.empty()) {
        fail("open", EINVAL);
        return error_;
    }
    path_ = path;

    mode_t mode = o.mode & 07777;
    uid_t uid = o.uid;
    gid_t gid = o.gid;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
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
        size_t slash = path_.rfind('/');
        std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        std::string dir = directory_of(path_);
        temp_ = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".XXXXXX";
        fd_ = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            temp_.clear();
            fail("mkstemp", errno);
            return error_;
        }
    } else {
        fd_ = ::open(o.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (!error_ && fsync(fd_) < 0)
        fail("fsync", errno);
    if (fd_ >= 0) {
        int rc = close(fd_);
        fd_ = -1;
        if (rc < 0)
            fail("close", errno);
    }
    if (!error_ && rename(temp_.c_str(), path_.c_str()) < 0)
        fail("rename", errno);
    if (error_) {
        int err = error_;
        abort();
        return err;
    }
    temp_.clear();
    if (sync_dir_)
        sync_dir(directory_of(path_));
    return 0;
}

void FileWriter::abort()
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
