// Path utilities of cellsave: file and directory names, real paths, where the command lives.
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

// Takes path strings apart and asks the file system what they stand for. The name helpers cut at
// the last "/" without touching the disk, while GetRealPath and CheckForFile turn to IsSymbolic
// when the plain lookup fails. GetCommandLocation builds on GetRealPath and keeps the directory
// part.
const char *GetFilename(const char *path)
{
    if (!path || !*path)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int IsSymbolic(const char *path)
{
    if (!path || !*path)
        return 0;
    // Two bytes are enough: readlink cuts a longer target short, and only its success counts here.
    char buf[2];
    return readlink(path, buf, sizeof buf) > 0 ? 1 : 0;
}

std::string AppendSlash(const std::string &path)
{
    if (path.empty() || path.back() != '/')
        return path + "/";
    return path;
}

std::string GetRealPath(const char *path)
{
    if (!path || !*path)
        return {};
    char buf[PATH_MAX];
    if (realpath(path, buf))
        return buf;
    if (IsSymbolic(path)) {
        char target[PATH_MAX];
        // One byte is kept back because readlink writes no ending 0.
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (realpath(target, buf))
                return buf;
        }
    }
    return {};
}

std::string GetCommandLocation(const char *argv0)
{
    std::string path = GetRealPath(argv0);
    if (path.empty()) {
        path = argv0 ? argv0 : "";
        // With /opt as current directory, "./cellsave" becomes "/opt/cellsave" and the result is
        // "/opt".
        if (path.rfind("./", 0) == 0) {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd))
                path = std::string(cwd) + "/" + path.substr(2);
        }
    }
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.erase(slash);
    return path;
}

std::string GetDirectoryName(const std::string &path)
{
    // "/x" gives "", just as a name without "/" does.
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int CheckForFile(const char *path)
{
    if (!path || !*path)
        return 0;
    if (access(path, F_OK) == 0)
        return 1;
    return IsSymbolic(path);
}
