// Counters shared between the processes of an installation through small mapped files.
#include <cell/shared_word.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cell {

std::string changes_path(const std::string &db_file) { return db_file + "-changes"; }

void raise_word(const std::string &file)
{
    // beside the store, in the installation's own directory; never through a link
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size < static_cast<off_t>(sizeof(std::uint64_t)) && ftruncate(fd, sizeof(std::uint64_t)) != 0)) {
        ::close(fd);
        return;
    }
    void *p = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return;
    __atomic_add_fetch(static_cast<std::uint64_t *>(p), 1, __ATOMIC_RELEASE);
    munmap(p, sizeof(std::uint64_t));
}

bool WordView::map(const std::string &file)
{
    unmap();
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // a word another user could write is not trusted (as the store itself is not)
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
        st.st_size >= static_cast<off_t>(sizeof *word_)) {
        void *p = mmap(nullptr, sizeof *word_, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            word_ = static_cast<const std::uint64_t *>(p);
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
    }
    ::close(fd);
    return word_ != nullptr;
}

void WordView::unmap()
{
    if (word_)
        munmap(const_cast<std::uint64_t *>(word_), sizeof *word_);
    word_ = nullptr;
}

bool WordView::still_at(const std::string &file) const
{
    struct stat st {};
    return word_ && lstat(file.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

} // namespace cell
