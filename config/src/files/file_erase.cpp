// File utilities: erasing files and directories, and permissions.
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "text/format_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool lexists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

// chmod_first is kept for the callers' sake but changes no mode: removing a file or
// directory needs no mode of its own here, and a mode change would reach a link's
// target, the other names of a hard-linked file, or a file left behind by a failed
// removal.
extern "C" int EraseFile(const char *path, int chmod_first, int bits)
{
    (void)chmod_first;
    if (!path || !*path || !lexists(path))
        return 0;
    if (bits)
        PrintLogMsg(94, bits, path, EndMsg);
    int rc = remove(path);
    if (rc != 0) {
        int err = errno;
        PutMsg(1436, path, EndMsg);
        PutMsg(113, FormatText("remove(%s)", path).c_str(), rc, err, EndMsg);
    }
    return rc;
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Erases one entry of the open directory: a file, a link (never what it points at) or
// an empty directory, as remove() would. 0 or -1 (reported as EraseFile does).
int EraseEntryAt(int dfd, const char *name, const std::string &shown, int bits)
{
    struct stat st;
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (bits)
        PrintLogMsg(94, bits, shown.c_str(), EndMsg);
    int rc = unlinkat(dfd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    if (rc != 0) {
        int err = errno;
        PutMsg(1436, shown.c_str(), EndMsg);
        PutMsg(113, FormatText("remove(%s)", shown.c_str()).c_str(), rc, err, EndMsg);
    }
    return rc;
}

// Removes the (emptied) subdirectory as RemoveDirectory does.
int RemoveDirectoryAt(int dfd, const char *name, const std::string &shown, int report)
{
    if (report)
        PutMsg(111, shown.c_str(), EndMsg);
    int rc = unlinkat(dfd, name, AT_REMOVEDIR);
    if (rc != 0) {
        int err = errno;
        PutMsg(112, shown.c_str(), EndMsg);
        PutMsg(113, FormatText("rmdir(%s)", shown.c_str()).c_str(), rc, err, EndMsg);
    }
    return rc;
}

// The matching entries of the open directory `dfd` (named `shown` in reports). Every
// step goes through the directory's descriptor: a directory swapped for a link while
// the walk runs is never followed.
unsigned EraseEntriesAt(int dfd, const std::string &shown, const char *pattern, int recurse, int bits)
{
    int listing = dup(dfd);
    DIR *d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        if (listing >= 0)
            close(listing);
        return 0;
    }
    std::vector<std::string> names; // read whole before anything is removed
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && PatternMatch(e->d_name, pattern))
            names.emplace_back(e->d_name);
    closedir(d);

    unsigned result = 0;
    for (const std::string &name : names) {
        std::string full = shown + "/" + name;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            if (EraseEntryAt(dfd, name.c_str(), full, bits) != 0)
                result = 1;
            continue;
        }
        if (!recurse)
            continue;
        int sub = openat(dfd, name.c_str(), kDirFlags | O_NOFOLLOW);
        if (sub < 0) {
            result = 1;
            continue;
        }
        if (EraseEntriesAt(sub, full, "*", recurse, bits) != 0)
            result = 1;
        close(sub);
        if (RemoveDirectoryAt(dfd, name.c_str(), full, bits) != 0)
            result = 1;
    }
    return result;
}

bool Trusted(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// A link on the way is followed only when nobody else could have put it there: the
// link is root's (or this user's) and so is its directory, which nobody else may write.
int OpenTrustedLink(int dfd, const char *name)
{
    struct stat dir, link;
    if (fstat(dfd, &dir) != 0 || !Trusted(dir) || (dir.st_mode & (S_IWGRP | S_IWOTH)) ||
        fstatat(dfd, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) || !Trusted(link)) {
        errno = ELOOP;
        return -1;
    }
    return openat(dfd, name, kDirFlags);
}

// Opens base/rel through directories and trusted links only: -1 with errno ELOOP or
// ENOTDIR when a component is another link or no directory.
int OpenBeneath(const char *base, const std::vector<std::string> &parts, size_t count)
{
    int fd = open(base, kDirFlags);
    for (size_t i = 0; fd >= 0 && i < count; ++i) {
        int next = openat(fd, parts[i].c_str(), kDirFlags | O_NOFOLLOW);
        if (next < 0 && errno == ELOOP)
            next = OpenTrustedLink(fd, parts[i].c_str());
        int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

std::vector<std::string> Components(const char *rel)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = rel ? rel : "";; ++p) {
        if (*p == '/' || *p == '\0') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
            if (!*p)
                break;
        } else {
            part += *p;
        }
    }
    return parts;
}

} // namespace

extern "C" unsigned EraseFiles(const char *dir, const char *pattern, int chmod_first, int recurse, int bits)
{
    (void)chmod_first; // see EraseFile
    if (!dir || !*dir)
        return 3;
    if (!CheckForValidWildCardString("EraseFiles", pattern))
        return 1600;
    // the directory named is the caller's; below it no link is followed
    int dfd = open(dir, kDirFlags);
    if (dfd < 0)
        return 0;
    unsigned result = EraseEntriesAt(dfd, dir, pattern, recurse, bits);
    close(dfd);
    return result;
}

unsigned EraseBeneath(const char *base, const char *rel, const char *pattern, int recurse, int bits)
{
    if (!base || !*base)
        return 3;
    if (pattern && !CheckForValidWildCardString("EraseFiles", pattern))
        return 1600;
    std::vector<std::string> parts = Components(rel);
    for (const std::string &p : parts)
        if (p == "..")
            return 3; // beneath the base only
    if (!pattern && parts.empty())
        return 3; // never the base itself
    std::string shown = base;
    for (const std::string &p : parts)
        shown += (shown.empty() || shown.back() != '/' ? "/" : "") + p;
    size_t walk = pattern ? parts.size() : parts.size() - 1;
    int dfd = OpenBeneath(base, parts, walk);
    if (dfd < 0) {
        int err = errno;
        if (err == ENOENT)
            return 0;
        PrintAndLog(FormatText("%s is not erased: a directory on its way is a link or cannot be opened (error "
                               "number %d).\n",
                               shown.c_str(), err)
                        .c_str(),
                    MSG_LOG);
        return 1;
    }
    unsigned result = pattern ? EraseEntriesAt(dfd, shown, pattern, recurse, bits)
                              : (EraseEntryAt(dfd, parts.back().c_str(), shown, bits) != 0 ? 1u : 0u);
    close(dfd);
    return result;
}

unsigned EraseAllFilesInDir(const char *dir, int bits) { return EraseFiles(dir, "*", 1, 0, bits); }

int RemoveDirectory(const char *path, int chmod_first, int report, int report_failure)
{
    (void)chmod_first; // see EraseFile
    if (!path || !*path || !lexists(path))
        return 0;
    if (report)
        PutMsg(111, path, EndMsg);
    int rc = rmdir(path);
    if (rc != 0 && report_failure) {
        int err = errno;
        PutMsg(112, path, EndMsg);
        PutMsg(113, FormatText("rmdir(%s)", path).c_str(), rc, err, EndMsg);
    }
    return rc;
}

int RemoveDirectory(const char *path, int chmod_first, int report)
{
    return RemoveDirectory(path, chmod_first, report, 1);
}

extern "C" unsigned ChangeFilePermissions(const char *path, mode_t mode, int report)
{
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0)
        return 3;
    // never through a link: a link here fails instead of changing its target
    if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    int err = errno;
    if (report)
        LogChmodError(path, mode, -1, err);
    return 113;
}

void LogChmodError(const char *path, mode_t mode, int rc, int err)
{
    PutMsg(113, FormatText("chmod(%s, 0o%o)", path, static_cast<unsigned>(mode)).c_str(), rc, err, EndMsg);
}
