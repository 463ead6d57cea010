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

extern "C" unsigned EraseFiles(const char *dir, const char *pattern, int chmod_first, int recurse, int bits)
{
    if (!dir || !*dir)
        return 3;
    if (!CheckForValidWildCardString("EraseFiles", pattern))
        return 1600;
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    std::vector<std::string> names; // read whole before anything is removed
    while (struct dirent *e = readdir(d))
        if (PatternMatch(e->d_name, pattern))
            names.emplace_back(e->d_name);
    closedir(d);

    unsigned result = 0;
    for (const std::string &name : names) {
        std::string full = std::string(dir) + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        // a link to a directory is erased as a link, never followed
        if (!S_ISDIR(st.st_mode)) {
            if (EraseFile(full.c_str(), chmod_first, bits) != 0)
                result = 1;
            continue;
        }
        if (!recurse || name == "." || name == "..")
            continue;
        if (EraseFiles(full.c_str(), "*", chmod_first, recurse, bits) != 0)
            result = 1;
        if (RemoveDirectory(full.c_str(), chmod_first, bits) != 0)
            result = 1;
    }
    return result;
}

unsigned EraseAllFilesInDir(const char *dir, int bits)
{
    return EraseFiles(dir, "*", 1, 0, bits);
}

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
