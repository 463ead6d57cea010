// Opening and appending to files the web programs take orders from, checked for their owner.
#include <web/owned_file.h>

#include <common/file_writer.h>
#include <common/write_all.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens files for reading or appending and tests the open descriptor, so the file that was
// examined is the one that is used. open_owned_file gives a descriptor or -1 with errno set,
// directory_open_to_others a reason or null, and append_to_own_file 0 or an error number.
int open_owned_file(const char *path, uid_t owner)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; it is cleared again once the file has
    // proved to be regular.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_uid != owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        err = EPERM;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        // close may change errno, so the saved reason is put back after it.
        errno = err;
        return -1;
    }
    return fd;
}

const char *directory_open_to_others(const std::string &path, uid_t owner)
{
    struct stat st;
    if (::stat(dcehost::directory_of(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the directory of the string binding file cannot be examined";
    if (st.st_uid != 0 && st.st_uid != owner)
        return "the directory of the string binding file belongs to another user";
    // A directory with mode 01777 is refused as well; the sticky bit makes no difference.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the directory of the string binding file may be written by other users";
    return nullptr;
}

int append_to_own_file(const char *path, const char *text)
{
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_uid != ::geteuid())
        err = EPERM;
    else
        err = dcehost::write_all(fd, text, std::strlen(text));
    ::close(fd);
    return err;
}
