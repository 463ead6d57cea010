// Reading the .pkc_data file: its path, opening it and its lines.
#include "pkc_data.h"

#include <dce/dce_paths.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pkc {

std::string pkc_data_path() { return std::string(dcelocal_path) + "/var/security/pkc_data/.pkc_data"; }

std::FILE *open_pkc_data(const std::string &path)
{
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO from
    // blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The checks use the open descriptor, so they apply to the very file that will be read. Mode
    // 0600 passes; 0640 leaves 040 and fails.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        ::close(fd);
        // Set after close, which could change errno itself.
        errno = EACCES;
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "r");
    if (f == nullptr)
        ::close(fd);
    return f;
}

int read_line(std::FILE *f, char **out)
{
    *out = nullptr;
    if (f == nullptr)
        return line_no_file;
    char buf[256];
    if (std::fgets(buf, sizeof buf, f) == nullptr)
        return std::ferror(f) ? line_read_error : line_missing;
    std::size_t len = std::strlen(buf);
    // No newline means a long line or the end of the file. Skipping the remainder makes the next
    // call start on the next line.
    if (len > 0 && buf[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    char *start = buf;
    while (*start == ' ' || *start == '\t')
        ++start;
    // "  abc \r\n" becomes "abc"; a blank line becomes an empty string and still counts as
    // line_ok.
    char *end = buf + len;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        --end;
    std::size_t n = static_cast<std::size_t>(end - start);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, start, n);
        copy[n] = '\0';
    }
    // Wiped before either return, since the line may be the password.
    explicit_bzero(buf, sizeof buf);
    if (copy == nullptr)
        return line_no_memory;
    *out = copy;
    return line_ok;
}

void free_secret(char *s)
{
    if (s != nullptr)
        explicit_bzero(s, std::strlen(s));
    std::free(s);
}

} // namespace pkc
