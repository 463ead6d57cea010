// The descriptor walk of skyhold_addkrb.
#include "addkrb_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace addkrb {

// Reaches directories by descriptor instead of by whole path, so each check applies to the very
// object the next step starts from. A path is split into plain names, "/" is opened and judged,
// and each name is then opened relative to the directory before it. The first fault ends the walk
// and stays in the Walk, so callers look at it before using the directory.
Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool plain_names(const std::string &path, std::vector<std::string> &names)
{
    names.clear();
    if (path.size() < 2 || path[0] != '/')
        return false;
    for (std::size_t at = 1;;) {
        std::size_t slash = path.find('/', at);
        std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // This also rejects a trailing slash: "/a/" leaves an empty last name. On false, names may
        // hold the elements before the bad one.
        if (name.empty() || name == "." || name == "..")
            return false;
        names.push_back(name);
        if (slash == std::string::npos)
            return true;
        at = slash + 1;
    }
}

bool held_by(const struct stat &st, uid_t owner)
{
    // Mode 0755 passes and 0775 fails on the group's write bit; a sticky 1777 directory fails as
    // well.
    return (st.st_uid == 0 || st.st_uid == owner) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

std::string joined(const std::vector<std::string> &names, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + names[i];
    return path.empty() ? "/" : path;
}

} // namespace

Walk walk_from_root(const std::vector<std::string> &names, std::size_t count)
{
    Walk walk;
    walk.dir = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (walk.dir.get() < 0 || ::fstat(walk.dir.get(), &st) != 0) {
        walk.fault = Fault::not_a_directory;
        walk.at = "/";
    } else if (!held_by(st, 0)) {
        walk.fault = Fault::others_may_write;
        walk.at = "/";
    } else {
        // Owner 0 leaves root as the one accepted owner.
        walk_on(walk, names, 0, count, 0);
    }
    return walk;
}

void walk_on(Walk &walk, const std::vector<std::string> &names, std::size_t from, std::size_t to, uid_t owner)
{
    // A walk that already has a fault is left untouched.
    for (std::size_t i = from; i < to && walk.fault == Fault::none; ++i) {
        Fd next(::openat(walk.dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (next.get() < 0)
            walk.fault = errno == ENOENT ? Fault::missing : Fault::not_a_directory;
        else if (::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode))
            walk.fault = Fault::not_a_directory;
        else if (!held_by(st, owner))
            walk.fault = Fault::others_may_write;
        // names starts at "/" even when from does not, so i + 1 names give the full path of the
        // failed element. On success the move swaps descriptors, and next closes the previous
        // directory.
        if (walk.fault != Fault::none)
            walk.at = joined(names, i + 1);
        else
            walk.dir = std::move(next);
    }
}

} // namespace addkrb
