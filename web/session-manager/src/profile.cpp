// Profile files: reading and writing "key: value" lines under "[section]" headers.
#include <web/profile.h>

#include <web/ras_trace.h>

#include <common/file_writer.h>

#include <dce/dce_clock.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks up and rewrites single values in text files made of sections and keys. Reader and writer
// both find a value through LocateTag, which ignores case and gives offsets into the text. Reading
// loads the whole file without a lock; writing holds a lock on the file from before the old text
// is read until the replacement is done. SetLock is independent of this and uses the existence of
// a file as its lock.
constexpr RAS_origin kProfileTrace{"SMGR", "profile", 5};
// Applies only when open_locked has to create the file; a rewrite keeps the mode the file already
// has.
constexpr mode_t kNewFileMode = 0600;

// Reads all of an open file; false on a read error.
bool read_all(int fd, std::string *out)
{
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out->append(buf, static_cast<std::size_t>(n));
    }
}

// Opens the file to rewrite (creating it empty when missing) and locks it; the lock is
// taken on the file that the name still names, so that two writers never work from the
// same old text and one of them loses its change.
int open_locked(const char *file, struct stat *st)
{
    // each new attempt means another writer replaced the file meanwhile, so a writer among
    // many can lose many times in a row: the bound only keeps a file that is replaced
    // without end from holding the caller for ever
    for (int attempt = 0; attempt < 100000; ++attempt) {
        int fd = ::open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd < 0)
            return -1;
        // flock waits for the other writer. The lock belongs to the opened file and not to its
        // name, which may have passed to a new file during the wait; comparing device and inode
        // below finds that out.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, st) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat now {};
        if (::stat(file, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino)
            return fd;
        ::close(fd); // replaced by another writer meanwhile: start again on the new file
    }
    return -1;
}

// Replaces `file` whole with `text`, keeping the old file's mode.
bool replace_file(const char *file, const std::string &text, mode_t mode)
{
    dcehost::FileWriteOptions o;
    // st_mode carries the file type too: 0100600 becomes 0600 here.
    o.mode = mode & 07777;
    return dcehost::replace_file(file, text, o) == 0;
}

// The first snprintf only measures. The string gets one character more for the terminator, which
// pop_back drops again. fmt may use up to three %s.
std::string format(const char *fmt, const char *a, const char *b, const char *c)
{
    int n = std::snprintf(nullptr, 0, fmt, a, b, c);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, a, b, c);
    out.pop_back();
    return out;
}

} // namespace

// Returns the text in malloc memory, which the caller frees. Null stands alike for a file that is
// missing, unreadable or empty.
char *FetchIniFile(const char *file)
{
    RAS_trace_values(kProfileTrace, "entry", "FetchIniFile", __LINE__);
    char *text = nullptr;
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string all;
        if (read_all(fd, &all) && !all.empty()) {
            text = static_cast<char *>(std::malloc(all.size() + 1));
            if (text != nullptr) {
                std::memcpy(text, all.data(), all.size());
                text[all.size()] = '\0';
            }
        }
        ::close(fd);
    }
    RAS_trace_values(kProfileTrace, "exit", "FetchIniFile", __LINE__);
    return text;
}

// Ignores case. Without a match it returns the end of the text and not null, so callers compare
// with the end. An empty needle matches at the start.
const char *LocateString(const char *needle, const char *text)
{
    if (*needle == '\0' || *text == '\0')
        return text;
    std::size_t n = std::strlen(needle);
    for (const char *p = text; *p != '\0'; ++p) {
        std::size_t i = 0;
        while (i < n && p[i] != '\0' &&
               std::toupper(static_cast<unsigned char>(p[i])) == std::toupper(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n)
            return p;
    }
    return text + std::strlen(text);
}

// Returns 1 with the offsets of the value, or 0 with both left untouched. In "[A]\nx: 1\n" the
// pattern "\nx:" is found at 3, the blank at 6 is skipped, and the value runs from 7 up to 8.
int LocateTag(const char *text, const char *section, const char *key, std::size_t *start, std::size_t *end)
{
    std::string header = "[" + std::string(section) + "]";
    std::string keypat = "\n" + std::string(key) + ":";
    const char *text_end = text + std::strlen(text);
    const char *h = LocateString(header.c_str(), text);
    if (h == text_end)
        return 0;
    const char *section_end = text_end;
    if (h + 2 <= text_end)
        section_end = LocateString("\n[", h + 2);
    const char *k = LocateString(keypat.c_str(), h);
    // A missing key gives the end of the text and a key of a later section lies beyond
    // section_end, so one test refuses both.
    if (k >= section_end)
        return 0;
    const char *v = k + keypat.size();
    while (*v == ' ' || *v == '\t')
        ++v;
    const char *e = std::strchr(v, '\n');
    if (e == nullptr)
        e = text_end;
    *start = static_cast<std::size_t>(v - text);
    *end = static_cast<std::size_t>(e - text);
    return 1;
}

// Leaves a terminated string unless size is 0. A longer value is cut: "abcdef" with size 4 gives
// "abc". def serves when the file, section or key is missing, but a key that is there with an
// empty value gives an empty string.
void GetPrivateProfileString(char *buffer, std::size_t size, const char *file, const char *section, const char *key,
                             const char *def)
{
    RAS_trace_values(kProfileTrace, "entry", "GetPrivateProfileString", __LINE__);
    if (size == 0)
        return;
    char *text = FetchIniFile(file);
    std::size_t start = 0, end = 0;
    if (text != nullptr && LocateTag(text, section, key, &start, &end)) {
        std::size_t n = end - start;
        if (n > size - 1)
            n = size - 1;
        std::memcpy(buffer, text + start, n);
        buffer[n] = '\0';
    } else {
        std::strncpy(buffer, def != nullptr ? def : "", size);
        buffer[size - 1] = '\0';
    }
    std::free(text);
    RAS_trace_values(kProfileTrace, "exit", "GetPrivateProfileString", __LINE__);
}

void getprivateprofilestring(char *buffer, std::size_t size, const char *file, const char *section, const char *key,
                             const char *def)
{
    GetPrivateProfileString(buffer, size, file, section, key, def);
}

// Returns 1 when the file was replaced and 0 on any failure. A missing file is created on the way.
int WritePrivateProfileString(const char *file, const char *section, const char *key, const char *value)
{
    RAS_trace_values(kProfileTrace, "entry", "WritePrivateProfileString", __LINE__);
    int result = 0;
    struct stat st {};
    int fd = open_locked(file, &st);
    if (fd >= 0) {
        try {
            std::string old;
            if (read_all(fd, &old)) {
                std::string out;
                std::size_t start = 0, end = 0;
                std::string header = "[" + std::string(section) + "]";
                if (!old.empty() && old.find('\0') == std::string::npos &&
                    LocateTag(old.c_str(), section, key, &start, &end)) {
                    // Only the characters of the old value are exchanged; the text before and
                    // after them is copied unchanged.
                    out = old.substr(0, start) + value + old.substr(end);
                } else if (const char *h = LocateString(header.c_str(), old.c_str()); !old.empty() && *h != '\0') {
                    // The section exists without the key, so the key becomes its first line:
                    // adding y with value 2 to "[A]\nx: 1\n" gives "[A]\ny: 2\nx: 1\n".
                    std::size_t at = static_cast<std::size_t>(h - old.c_str());
                    std::size_t line_end = old.find('\n', at);
                    out = old.substr(0, at) + format("[%s]\n%s: %s", section, key, value) +
                          (line_end == std::string::npos ? std::string("\n") : old.substr(line_end));
                } else if (!old.empty()) {
                    out = old + format("\n[%s]\n%s: %s\n", section, key, value);
                } else {
                    out = format("[%s]\n%s: %s\n", section, key, value);
                }
                if (replace_file(file, out, st.st_mode))
                    result = 1;
            }
        } catch (const std::bad_alloc &) {
            // Caught here so that the descriptor, and the lock with it, is still released below.
            result = 0;
        }
        ::close(fd);
    }
    RAS_trace_values(kProfileTrace, "exit", "WritePrivateProfileString", __LINE__);
    return result;
}

int writeprivateprofilestring(const char *file, const char *section, const char *key, const char *value)
{
    return WritePrivateProfileString(file, section, key, value);
}

// Waits about ten seconds for the lock file to go away. Returns 0 when this call made the file, 15
// when it was still there after ten tries, and 16 when it could not be created. The lock is the
// file itself, so it outlasts this call and has to be removed to let the next one in.
int SetLock()
{
    int tries = 0;
    for (; tries < 10; ++tries) {
        int fd = ::open(szLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // Any failure to open ends the wait, not just a missing file; the exclusive creation below
        // then decides.
        if (fd < 0)
            break;
        ::close(fd);
        dce_clock_sleep_seconds(1);
    }
    if (tries == 10)
        return 15;
    // a fresh file of our own: never through a link planted in /tmp
    int fd = ::open(szLockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Of several processes that stop waiting together, O_EXCL lets one create the file; the others
    // end here.
    if (fd < 0)
        return 16;
    ::close(fd);
    return 0;
}
