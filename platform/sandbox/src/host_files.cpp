// Fixture files laid over fixed host paths inside the sandbox's mount namespace.
//
// Each top directory named (/etc, /opt, ...) gets an overlay whose lower layer is the
// host's directory and whose upper layer lives in a tmpfs of the sandbox: the fixtures
// are copied into the upper layer, and whatever the command writes there (a rewritten
// /etc/default/init, a file renamed into /etc/rc3.d) stays in the tmpfs. The host's
// files are read through the overlay and never changed. A fixture directory hides the
// host's directory of that name (it is opaque); a fixture file sits beside the host's
// other files.
#include "host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace sandbox_host {

namespace {

bool fail(std::string &err, const std::string &what)
{
    err = what + ": " + std::strerror(errno);
    return false;
}

bool make_dirs(const std::string &path, std::string &err)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return fail(err, part);
    }
    return true;
}

bool copy_file(const std::string &from, const std::string &to, mode_t mode, std::string &err)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(err, from);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        return fail(err, to);
    }
    char buf[65536];
    ssize_t n;
    bool ok = true;
    while (ok && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            ok = w > 0 || (w < 0 && errno == EINTR);
            done += w > 0 ? w : 0;
        }
    }
    if (!ok)
        fail(err, to);
    close(in);
    if (close(out) != 0 && ok)
        return fail(err, to);
    return ok;
}

bool copy_tree(const std::string &from, const std::string &to, std::string &err)
{
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return fail(err, from);
    if (S_ISREG(st.st_mode))
        return copy_file(from, to, st.st_mode, err);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n < 0)
            return fail(err, from);
        target[n] = 0;
        return symlink(target, to.c_str()) == 0 || fail(err, to);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return fail(err, from + " (neither file, directory nor link)");
    }
    if (mkdir(to.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
        return fail(err, to);
    DIR *d = opendir(from.c_str());
    if (!d)
        return fail(err, from);
    bool ok = true;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (!(ok = copy_tree(from + "/" + e->d_name, to + "/" + e->d_name, err)))
            break;
    }
    closedir(d);
    return ok;
}

// "/etc/default/init" -> "/etc"; empty when the path is not one this can lay.
std::string top_of(const std::string &path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.find("//") != std::string::npos ||
        path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
        path.compare(path.size() - 3, 3, "/..") == 0 || path.compare(path.size() - 2, 2, "/.") == 0)
        return "";
    size_t slash = path.find('/', 1);
    if (slash == std::string::npos)
        return ""; // a top directory itself cannot be laid over
    std::string top = path.substr(0, slash);
    for (const char *no : {"/proc", "/sys", "/dev", "/tmp", "/run"})
        if (top == no)
            return "";
    return top;
}

// A top directory the host lacks (/krb5) cannot be made on the host's root: the command
// gets a root of its own instead, a directory in the sandbox's tmpfs holding the host's
// top-level entries (directories bound in with their mounts, links copied) and the new
// top directories.
bool new_root(const std::map<std::string, std::string> &tops, const std::string &root, std::string &err)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return fail(err, "getcwd");
    if (mkdir(root.c_str(), 0755) != 0)
        return fail(err, root);
    DIR *d = opendir("/");
    if (!d)
        return fail(err, "/");
    bool ok = true;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string host = std::string("/") + e->d_name, mine = root + host;
        struct stat st;
        if (lstat(host.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
            ok = n >= 0 && (target[n] = 0, symlink(target, mine.c_str()) == 0);
        } else if (S_ISDIR(st.st_mode)) {
            ok = mkdir(mine.c_str(), 0755) == 0 &&
                 mount(host.c_str(), mine.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ok = fd >= 0 && close(fd) == 0 && mount(host.c_str(), mine.c_str(), nullptr, MS_BIND, nullptr) == 0;
        }
        if (!ok) {
            fail(err, host);
            break;
        }
    }
    closedir(d);
    if (!ok)
        return false;
    for (const auto &[top, upper] : tops) {
        std::string mine = root + top;
        if (mkdir(mine.c_str(), 0755) != 0 ||
            mount(upper.c_str(), mine.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return fail(err, top);
    }
    if (chdir(root.c_str()) != 0 || chroot(".") != 0)
        return fail(err, "chroot " + root);
    if (chdir(cwd) != 0 && chdir("/") != 0)
        return fail(err, "chdir");
    return true;
}

} // namespace

bool parse(const std::string &arg, HostFile &out, std::string &err)
{
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        err = arg + ": not PATH=SOURCE";
        return false;
    }
    out.path = arg.substr(0, eq);
    out.source = arg.substr(eq + 1);
    if (top_of(out.path).empty()) {
        err = out.path + ": not a path below a top directory other than /proc, /sys, /dev, /tmp or /run";
        return false;
    }
    if (!out.source.empty() && out.source[0] != '/') { // the command may run elsewhere
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            err = "getcwd";
            return false;
        }
        out.source = std::string(cwd) + "/" + out.source;
    }
    return true;
}

bool lay(const std::vector<HostFile> &files, const std::string &scratch, std::string &err)
{
    if (files.empty())
        return true;
    if (mount("tmpfs", scratch.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0)
        return fail(err, "mount " + scratch);
    std::map<std::string, std::string> layers; // top directory -> its layer directory
    for (const HostFile &f : files) {
        std::string top = top_of(f.path);
        auto it = layers.find(top);
        if (it == layers.end()) {
            std::string layer = scratch + "/" + std::to_string(layers.size());
            if (!make_dirs(layer + "/upper", err) || !make_dirs(layer + "/work", err))
                return false;
            it = layers.emplace(top, layer).first;
        }
        std::string dest = it->second + "/upper" + f.path.substr(top.size());
        if (!make_dirs(dest.substr(0, dest.rfind('/')), err))
            return false;
        if (f.source.empty()) {
            if (mkdir(dest.c_str(), 0755) != 0)
                return fail(err, f.path);
        } else if (!copy_tree(f.source, dest, err)) {
            return false;
        }
        struct stat st;
        if (lstat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            setxattr(dest.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0)
            return fail(err, "opaque " + f.path);
    }
    std::map<std::string, std::string> new_tops; // top directories the host lacks
    for (const auto &[top, layer] : layers) {
        struct stat st;
        if (lstat(top.c_str(), &st) != 0 && errno == ENOENT) {
            new_tops.emplace(top, layer + "/upper");
            continue;
        }
        std::string opts = "lowerdir=" + top + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
        if (mount("overlay", top.c_str(), "overlay", 0, opts.c_str()) != 0)
            return fail(err, "overlay on " + top);
    }
    return new_tops.empty() || new_root(new_tops, scratch + "/root", err);
}

} // namespace sandbox_host
