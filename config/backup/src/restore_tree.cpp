// Restoring archive members under one root without leaving it: directories, files, links.
#include "restore_tree.h"

#include "messages.h"
#include "tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Puts archive members on disk below rootfd_, working from open directories instead of whole
// paths. parent() walks to the directory that holds a member, and the other methods then act on
// the last component alone. links_made_ and files_made_ record what this restore has made, which
// decides whether a link may be walked through and whether a file may be hard linked. finish() has
// to come after the last member, as it sets the directory times. The directory parent() used last
// stays open between members and is closed here, unless it is rootfd_.
RestoreTree::~RestoreTree()
{
    if (cached_fd_ >= 0 && cached_fd_ != rootfd_)
        close(cached_fd_);
}

// For "a/b/c" this opens "a", then "b" below it, and leaves "c" in *last. The descriptor remains
// the tree's own: callers must not close it, and the next call may do so. Failure gives -1 with
// errno set, where 0 stands for a refusal.
int RestoreTree::parent(const std::string &name, bool create, std::string *last)
{
    std::string::size_type slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
    *last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (dir.empty())
        return rootfd_;
    if (dir == cached_dir_)
        return cached_fd_;
    int dfd = rootfd_;
    std::string so_far;
    std::string::size_type start = 0;
    while (start <= dir.size()) {
        std::string::size_type end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        std::string c = dir.substr(start, end - start);
        so_far += (so_far.empty() ? "" : "/") + c;
        start = end + 1;
        struct stat st;
        bool link = false;
        if (fstatat(dfd, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int e = errno;
            // EEXIST counts as success, since the directory may have been made in between; the
            // openat below decides whether it can be used.
            if (e == ENOENT && create)
                e = mkdirat(dfd, c.c_str(), 0755) != 0 && errno != EEXIST ? errno : 0;
            if (e) {
                vaultio_backup_LogMsg(bak_make_prefix_dir, shown(so_far).c_str(), e);
                if (dfd != rootfd_)
                    close(dfd);
                // Set again because logging and close may have changed errno.
                errno = e;
                return -1;
            }
        } else if (S_ISLNK(st.st_mode)) {
            if (links_made_.count(so_far)) {
                vaultio_backup_LogMsg(bak_member_through_link, shown(name).c_str());
                if (dfd != rootfd_)
                    close(dfd);
                errno = 0;
                return -1;
            }
            link = true; // a link that was there before the restore is the host's own
        }
        // A link is followed only if it was seen above and was not made by this restore. Otherwise
        // O_NOFOLLOW makes the open fail when a link has taken the place since the fstatat.
        int nfd = openat(dfd, c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
        int e = errno;
        if (dfd != rootfd_)
            close(dfd);
        if (nfd < 0) {
            vaultio_backup_LogMsg(bak_make_prefix_dir, shown(so_far).c_str(), e);
            errno = e;
            return -1;
        }
        dfd = nfd;
    }
    // The old directory is given up only after the whole walk has succeeded, so a failed walk
    // leaves the cache as it was.
    if (cached_fd_ >= 0 && cached_fd_ != rootfd_)
        close(cached_fd_);
    cached_fd_ = dfd;
    cached_dir_ = dir;
    return dfd;
}

namespace {
// Has to be called straight after a failed parent(), as it reads errno. A refusal leaves 0 there,
// which would otherwise come back as success.
int failure() { return errno ? errno : tar_too_long; }
} // namespace

// The counter keeps names apart within one run and the process id keeps runs apart: process 4711
// with the counter reaching 3 gives ".cellsave.4711.3".
std::string RestoreTree::temp_name()
{
    if (pid_.empty())
        pid_ = std::to_string(getpid());
    return ".cellsave." + pid_ + "." + std::to_string(++temp_counter_);
}

// After a result of 0 the name is free. A symbolic link is removed itself, not what it points to,
// and a directory is refused rather than removed.
int RestoreTree::clear_nondir(int dfd, const std::string &last, const std::string &name)
{
    struct stat st;
    if (fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return 0;
        int e = errno;
        vaultio_backup_LogMsg(bak_prior_stat, shown(name).c_str(), e);
        return e;
    }
    if (S_ISDIR(st.st_mode)) {
        vaultio_backup_LogMsg(bak_dir_in_the_way, shown(name).c_str());
        return tar_too_long;
    }
    if (unlinkat(dfd, last.c_str(), 0) != 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_unlink_prior, shown(name).c_str(), e);
        return e;
    }
    return 0;
}

int RestoreTree::directory(const Member &m)
{
    if (m.name.empty())
        return 0; // the root itself stays as it is
    std::string last;
    int dfd = parent(m.name, true, &last);
    if (dfd < 0)
        return failure();
    struct stat st;
    bool made = false;
    if (fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (links_made_.count(m.name)) {
                vaultio_backup_LogMsg(bak_member_through_link, shown(m.name).c_str());
                return tar_too_long;
            }
            struct stat target;
            if (fstatat(dfd, last.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
                return 0; // the host's own link to a directory stays; nothing is set through it
        }
        // Whatever else holds the name, including a link to a file or to nothing, makes way for a
        // new directory.
        if (!S_ISDIR(st.st_mode)) {
            if (int rc = clear_nondir(dfd, last, m.name))
                return rc;
            made = true;
        }
    } else if (errno == ENOENT) {
        made = true;
    } else {
        int e = errno;
        vaultio_backup_LogMsg(bak_prior_stat, shown(m.name).c_str(), e);
        return e;
    }
    // 0700 keeps other users out until the owner is set; the member's own mode follows through
    // fchmod.
    if (made && mkdirat(dfd, last.c_str(), 0700) != 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_make_dir, shown(m.name).c_str(), unsigned(m.mode & 07777), e);
        return e;
    }
    int fd = openat(dfd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_make_dir, shown(m.name).c_str(), unsigned(m.mode & 07777), e);
        return e;
    }
    int rc = 0;
    // A directory that was already there gets the member's owner but keeps its mode.
    if (fchown(fd, m.uid, m.gid) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_chown_path, shown(m.name).c_str(), rc);
    } else if (made && fchmod(fd, m.mode & 07777) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_make_dir, shown(m.name).c_str(), unsigned(m.mode & 07777), rc);
    }
    close(fd);
    // The time is only noted, because each entry made in the directory later would change it
    // again.
    if (rc == 0)
        dir_times_.emplace_back(m.name, m.mtime);
    return rc;
}

int RestoreTree::begin_file(const Member &m, dcehost::FileWriter &w)
{
    std::string last;
    int dfd = parent(m.name, true, &last);
    if (dfd < 0)
        return failure();
    struct stat st;
    // The link itself is looked at, so even a link to nothing counts as existing and is replaced,
    // not written through.
    bool exists = fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        vaultio_backup_LogMsg(bak_dir_in_the_way, shown(m.name).c_str());
        return tar_too_long;
    }
    // a new name is made exclusively; an existing one gets its new version written
    // beside it and renamed over it when complete. A restore makes no promise of
    // durability file by file, so nothing is synced.
    dcehost::FileWriteOptions o;
    o.mode = 0600;
    o.sync_data = false;
    o.sync_directory = false;
    // Runs twice at most: EEXIST on a new name switches to replacing, and any error after that is
    // returned.
    for (;;) {
        o.temp_path = exists ? std::string() : last;
        int e = w.open_at(dfd, last, o);
        if (e == 0)
            return 0;
        if (e != EEXIST || exists) {
            vaultio_backup_LogMsg(bak_open_file, shown(m.name).c_str(), e);
            return e;
        }
        // something appeared at the name meanwhile: go the replacing way
        exists = true;
    }
}

// rc brings in the result of writing the data. If it is not 0, the steps below are skipped and the
// new version is dropped.
int RestoreTree::end_file(const Member &m, dcehost::FileWriter &w, int rc)
{
    // The owner comes before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits.
    if (rc == 0 && fchown(w.fd(), m.uid, m.gid) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_chown_path, shown(m.name).c_str(), rc);
    }
    if (rc == 0 && fchmod(w.fd(), m.mode & 07777) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_open_file, shown(m.name).c_str(), rc);
    }
    // The access time is given the modification time as well.
    struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
    if (rc == 0 && futimens(w.fd(), times) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_set_time, shown(m.name).c_str(), rc);
    }
    if (rc != 0) {
        w.abort();
        return rc;
    }
    if (int e = w.commit()) {
        bool closing = std::strcmp(w.failed_step(), "close") == 0;
        vaultio_backup_LogMsg(closing ? bak_close_file : bak_unlink_prior, shown(m.name).c_str(), e);
        return e;
    }
    // Noted only after the commit, so hardlink() accepts only files that were completed. The name
    // is no longer a link, and its old entry has to go.
    files_made_.insert(m.name);
    links_made_.erase(m.name);
    return 0;
}

int RestoreTree::hardlink(const Member &m, const std::string &target)
{
    // Only a file made by this restore may be the target, so a file that was there before cannot
    // be linked in.
    if (!files_made_.count(target)) {
        vaultio_backup_LogMsg(bak_hardlink_outside, shown(m.name).c_str(), target.c_str());
        return tar_too_long;
    }
    // Going on would remove the file in clear_nondir before it could be linked to itself.
    if (target == m.name)
        return 0;
    std::string slast, last;
    int sfd = parent(target, false, &slast);
    if (sfd < 0)
        return failure();
    // The second parent() call may close the first descriptor: with target "a/x" and member "b/y",
    // opening "b" closes "a". The copy stays valid and is closed below.
    sfd = dup(sfd);
    if (sfd < 0)
        return errno;
    int dfd = parent(m.name, true, &last);
    int rc = dfd < 0 ? failure() : clear_nondir(dfd, last, m.name);
    if (rc == 0 && linkat(sfd, slast.c_str(), dfd, last.c_str(), 0) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_make_hardlink, target.c_str(), shown(m.name).c_str(), rc);
    }
    close(sfd);
    if (rc == 0) {
        files_made_.insert(m.name);
        links_made_.erase(m.name);
    }
    return rc;
}

int RestoreTree::symlink(const Member &m, const std::string &target)
{
    std::string last;
    int dfd = parent(m.name, true, &last);
    if (dfd < 0)
        return failure();
    struct stat st;
    if (fstatat(dfd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        vaultio_backup_LogMsg(bak_dir_in_the_way, shown(m.name).c_str());
        return tar_too_long;
    }
    // The link is prepared under a temporary name and renamed into place, so an earlier entry is
    // replaced in one step and stays there if a step fails.
    std::string temp = temp_name();
    if (symlinkat(target.c_str(), dfd, temp.c_str()) != 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_make_symlink, target.c_str(), shown(m.name).c_str(), e);
        return e;
    }
    int rc = 0;
    struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
    // AT_SYMLINK_NOFOLLOW makes the owner and the times apply to the link, not to its target.
    if (fchownat(dfd, temp.c_str(), m.uid, m.gid, AT_SYMLINK_NOFOLLOW) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_chown_link, shown(m.name).c_str(), rc);
    } else if (utimensat(dfd, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_set_time, shown(m.name).c_str(), rc);
    } else if (renameat(dfd, temp.c_str(), dfd, last.c_str()) != 0) {
        rc = errno;
        vaultio_backup_LogMsg(bak_make_symlink, target.c_str(), shown(m.name).c_str(), rc);
    }
    if (rc != 0) {
        unlinkat(dfd, temp.c_str(), 0);
        return rc;
    }
    // From now on parent() and directory() refuse to go through this name, and it can no longer
    // serve as a hard link target.
    links_made_.insert(m.name);
    files_made_.erase(m.name);
    return 0;
}

void RestoreTree::finish()
{
    // Setting a directory's times does not alter those of its parent, so the order of the entries
    // does not matter.
    for (const auto &[name, mtime] : dir_times_) {
        std::string last;
        int dfd = parent(name, false, &last);
        // parent() has logged the reason; one directory that cannot be reached does not stop the
        // others.
        if (dfd < 0)
            continue;
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        if (utimensat(dfd, last.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            vaultio_backup_LogMsg(bak_set_time, shown(name).c_str(), errno);
    }
    // With the list empty, a second call does nothing.
    dir_times_.clear();
}
