// File utilities: existence, kind, names and path lists.
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "text/format_text.h"
#include "common/strings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

using dcehost::heap_copy;

namespace {

bool exists_or_dangling(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

int IsSymbolic(const char *path)
{
    if (!path || !*path)
        return 0;
    char target[PATH_MAX];
    // Fails with -1 on anything but a link. Only the length is used, so the missing terminator in
    // target does not matter.
    return readlink(path, target, sizeof target) > 0 ? 1 : 0;
}

// Returns 0 with buf filled, 3 when the name does not exist, or 113 when stat fails for another
// reason. Only the last is reported here.
unsigned PerformStat(const char *path, struct stat *buf, int report)
{
    if (!path || !*path)
        return 3;
    if (!exists_or_dangling(path))
        return 3;
    if (stat(path, buf) == 0)
        return 0;
    int err = errno;
    // A dangling link is a success with an all-zero buf, so callers see mode 0 and neither S_ISREG
    // nor S_ISDIR holds.
    if (err == ENOENT && IsSymbolic(path)) {
        std::memset(buf, 0, sizeof *buf); // dangling link
        return 0;
    }
    if (report)
        PutMsg(113, FormatText("stat(%s, &statbuf)", path).c_str(), -1, err, EndMsg);
    return 113;
}

// Returns 0 when path, or with `parent` set the part before its last slash, is a directory.
// Otherwise it reports and returns 114 for missing or not a directory, 113 for other stat errors.
unsigned CheckForDirectory(const char *path, int parent, int bits)
{
    if (!path || !*path)
        return 114;
    std::string dir = path;
    if (parent) {
        size_t slash = dir.rfind('/');
        // A bare name such as "x" lies in the current directory, so there is nothing to check.
        if (slash == std::string::npos)
            return 0;
        dir.resize(slash);
    }
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0) {
        int err = errno;
        // The empty case is tested first because stat was not called then and errno holds some
        // older value.
        if (dir.empty() || err == ENOENT || err == ENOTDIR) {
            PrintLogMsg(114, bits, dir.c_str(), EndMsg);
            return 114;
        }
        PrintLogMsg(113, bits, FormatText("stat(%s, &statbuf)", dir.c_str()).c_str(), -1, err, EndMsg);
        return 113;
    }
    if (!S_ISDIR(st.st_mode)) {
        PrintLogMsg(114, bits, dir.c_str(), EndMsg);
        return 114;
    }
    return 0;
}

int IsDirectory(const char *path, int bits) { return CheckForDirectory(path, 0, bits) == 0 ? 1 : 0; }

// Without a pattern this asks whether path itself exists; with one, path is a directory and the
// answer is whether an entry matches. Subdirectories count only when `subdirs` is set.
int CheckForFile2(const char *path, const char *pattern, int subdirs)
{
    if (!path || !*path)
        return 0;
    if (!pattern)
        return exists_or_dangling(path) ? 1 : 0;
    DIR *d = opendir(path);
    if (!d)
        return 0;
    int found = 0;
    while (struct dirent *e = readdir(d)) {
        if (!PatternMatch(e->d_name, pattern))
            continue;
        std::string full = std::string(path) + "/" + e->d_name;
        struct stat st;
        // For a dangling link stat fails and lstat describes the link itself, which then counts as
        // a file. An entry that vanished since readdir fails both and is skipped.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            found = 1;
            break;
        }
        if (subdirs && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

int CheckForFile(const char *path, const char *pattern) { return CheckForFile2(path, pattern, 0); }

unsigned SearchFile(const char *, const char *, char *) { return 0; }

// The result is a new array that the caller releases with delete[], as MatchPaths does, or null
// when the path cannot be resolved.
char *GetRealPath(const char *path)
{
    if (!path || !*path)
        return nullptr;
    char buf[PATH_MAX];
    if (realpath(path, buf))
        return heap_copy(buf);
    char target[PATH_MAX];
    // One byte is held back because readlink adds no terminator.
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return nullptr;
    target[n] = '\0';
    if (realpath(target, buf))
        return heap_copy(buf);
    return nullptr;
}

// Compares resolved paths, not inodes: two hard links to one file differ, and a path that cannot
// be resolved matches nothing, not even itself.
int MatchPaths(const char *a, const char *b)
{
    if (!a || !*a || !b || !*b)
        return 0;
    char *ra = GetRealPath(a);
    char *rb = GetRealPath(b);
    int same = ra && rb && std::strcmp(ra, rb) == 0;
    delete[] ra;
    delete[] rb;
    return same ? 1 : 0;
}

// Returns a pointer into path, not a copy: "a/b/" gives "b/". A path of slashes alone gives its
// terminating null, an empty string; null or empty input gives null.
const char *GetFilename(const char *path)
{
    if (!path || !*path)
        return nullptr;
    // walk characters, not bytes, so a multibyte name is never cut inside a character;
    // a final "/" belongs to the last component
    std::mbstate_t state{};
    const char *p = path;
    const char *last = path;
    bool only_slashes = true;
    size_t left = std::strlen(path);
    while (left > 0) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, left, &state);
        // An invalid or cut-off sequence leaves the state unusable, so it is reset and one byte is
        // skipped as an ordinary character. The loop thus still moves forward.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            state = std::mbstate_t{};
            n = 1;
            wc = 0;
        }
        if (n == 0)
            break;
        if (wc != L'/')
            only_slashes = false;
        else if (n < left)
            last = p + n;
        p += n;
        left -= n;
    }
    return only_slashes ? p : last;
}

char *GetFilename(char *path) { return const_cast<char *>(GetFilename(static_cast<const char *>(path))); }

// Same result as GetFilename, but wide characters need no decoding. For "a/b/" the slash at 1
// moves last to 2, while the one at 3 is final and is passed over.
const wchar_t *wGetFilename(const wchar_t *path)
{
    if (!path || !*path)
        return nullptr;
    size_t len = std::wcslen(path);
    const wchar_t *last = path;
    bool only_slashes = true;
    for (size_t i = 0; i < len; ++i) {
        if (path[i] != L'/')
            only_slashes = false;
        else if (i + 1 < len)
            last = path + i + 1;
    }
    return only_slashes ? path + len : last;
}

// Frees the paths nobody fetched; those handed out by GetPath belong to their callers.
LinkFiles::~LinkFiles()
{
    while (char *p = GetPath())
        delete[] p;
}

void LinkFiles::AddPath(const char *dir, const char *name)
{
    if (!dir || !name)
        return;
    AddPath((std::string(dir) + "/" + name).c_str());
}

// Stores its own copy at the head of the list, so GetPath hands paths back in reverse order of
// adding.
void LinkFiles::AddPath(const char *path)
{
    if (!path)
        return;
    head_ = new Node{heap_copy(path), head_};
}

// Removes the newest path and passes its ownership to the caller, who frees it with delete[]. Null
// means the list is empty.
char *LinkFiles::GetPath()
{
    if (!head_)
        return nullptr;
    Node *n = head_;
    head_ = n->next;
    char *p = n->path;
    delete n;
    return p;
}
