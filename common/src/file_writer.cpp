// Whole-file replacement through a new file beside the target and a rename.
#include "common/file_writer.h"

#include "common/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// A unique name ".<base>.XXXXXX" beside `path`, taken by `make` (a call that fails with
// EEXIST when the name is in use). Returns make's result, or -1 with errno set.
template <typename Make>
int take_unique_beside(const std::string &path, std::string *name, Make make)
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
        int rc = make(*name);
        if (rc >= 0 || errno != EEXIST)
            return rc;
    }
    errno = EEXIST;
    return -1;
}

// A new file of a unique name beside `path`, made exclusively without following a link.
// Returns its descriptor, or -1 with errno set.
int make_unique_beside(int dir_fd, const std::string &path, std::string *name)
{
    return take_unique_beside(path, name, [dir_fd](const std::string &n) {
        return openat(dir_fd, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
}

bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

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

int replace_keeping(int dir_fd, const std::string &from, const std::string &to, std::string *previous)
{
    previous->clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_EXCHANGE) == 0) {
            *previous = from;
            return 0;
        }
        int err = errno;
        if (err == ENOENT) {
            // `to` holds nothing (or `from` is missing, which the rename tells)
            if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            err = errno;
            if (err == EEXIST)
                continue; // made meanwhile: exchange with it
            if (!exchange_unsupported(err))
                return err;
            return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
        }
        if (!exchange_unsupported(err))
            return err;
        // a file system that cannot exchange names: the old file gets a second name first
        std::string hidden;
        int rc = take_unique_beside(
            to, &hidden, [&](const std::string &n) { return linkat(dir_fd, to.c_str(), dir_fd, n.c_str(), 0); });
        if (rc < 0 && errno != ENOENT)
            return errno;
        if (renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) != 0) {
            err = errno;
            if (rc == 0)
                unlinkat(dir_fd, hidden.c_str(), 0);
            return err;
        }
        if (rc == 0)
            *previous = hidden;
        return 0;
    }
    return EEXIST;
}

int undo_replace_keeping(int dir_fd, const std::string &from, const std::string &to, const std::string &previous)
{
    if (previous == from)
        return renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    if (renameat(dir_fd, to.c_str(), dir_fd, from.c_str()) != 0)
        return errno;
    if (!previous.empty() && renameat(dir_fd, previous.c_str(), dir_fd, to.c_str()) != 0)
        return errno;
    return 0;
}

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
    previous_.clear();
    moved_from_.clear();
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

int FileWriter::commit() { return finish(false); }

int FileWriter::commit_keeping_previous() { return finish(true); }

int FileWriter::finish(bool keep_previous)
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
    if (!error_ && temp_ != path_) {
        if (!keep_previous && renameat(dir_fd_, temp_.c_str(), dir_fd_, path_.c_str()) < 0)
            fail("rename", errno);
        if (keep_previous) {
            if (int err = replace_keeping(dir_fd_, temp_, path_, &previous_))
                fail("rename", err);
            else
                moved_from_ = temp_;
        }
    }
    if (error_) {
        int err = error_;
        abort();
        return err;
    }
    temp_.clear(); // it may name the previous file now, which is the caller's
    if (sync_dir_)
        sync_dir(dir_fd_, path_);
    return 0;
}

int FileWriter::restore_previous()
{
    if (moved_from_.empty())
        return EINVAL;
    if (int err = undo_replace_keeping(dir_fd_, moved_from_, path_, previous_))
        return err;
    unlinkat(dir_fd_, moved_from_.c_str(), 0); // the new file
    moved_from_.clear();
    previous_.clear();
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
