// The archive writer: headers and data in whole 8192-byte records.
#include "messages.h"
#include "paths.h"
#include "tar.h"
#include "tar_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Builds an archive from a list of paths: CreateArchive brings the paths into canonical form,
// sends their ancestors and then the paths themselves through Writer::entry, and closes with
// Writer::finish. For each path entry emits a header block and, for a regular file, its data,
// while directory calls back into entry for every child. Headers and data share one batch buffer
// and one block counter, and a full batch is pushed to the pipe. Writer::allocate must succeed
// before anything is written, and the first nonzero result stops the run.
void CanonicalizePath(char *path)
{
    // Works in place because out never gets ahead of in: "/a//b/" becomes "/a/b".
    char *out = path;
    for (const char *in = path; *in; ++in) {
        if (*in == '/' && out > path && out[-1] == '/')
            continue;
        *out++ = *in;
    }
    if (out > path && out[-1] == '/')
        --out;
    *out = 0;
}

void fixClearinghouseFileName(char *) {}

namespace {

void log_with_errno(const std::string &text, long count)
{
    std::string line = text;
    // Here count is the result of read(): -1 adds the errno text, while 0, a file that ended
    // early, has no errno to show.
    if (count == -1) {
        msgData md;
        line += md.GetMessage(bak_errno_suffix, errno);
    }
    vaultio_backup_Log((line + ".\n").c_str());
}

// Collects blocks in a buffer of 32 records, 512 blocks or 262144 bytes. Between calls counter_
// stays below 512, so current() points at room for at least one block; callers fill that block
// first and then call next_block() to count it.
class Writer {
  public:
    explicit Writer(pipe_t *pipe) : pipe_(pipe) {}
    ~Writer() { std::free(buf_); }

    // whole records go out several at a time: fewer system calls, same archive
    static constexpr std::size_t batch_records = 32;
    static constexpr std::size_t batch_blocks = tar_record_blocks * batch_records;

    bool allocate()
    {
        buf_ = static_cast<unsigned char *>(std::calloc(batch_records, tar_record));
        return buf_ != nullptr;
    }

    unsigned char *current() { return buf_ + counter_ * tar_block; }

    // advances the block counter; a full batch of records goes out
    int next_block()
    {
        if (++counter_ < batch_blocks)
            return 0;
        // The buffer is reused from the start, so later blocks begin with old content and must be
        // cleared or fully overwritten.
        counter_ = 0;
        if (pipe_->push(pipe_->state, buf_, batch_records * tar_record) != 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_write_record, e);
            return e ? e : EIO;
        }
        return 0;
    }

    // end marker, then the last record whole with its blocks behind the marker zero
    int finish()
    {
        // These are the two zero blocks at which the reader stops.
        for (int i = 0; i < 2; ++i) {
            std::memset(current(), 0, tar_block);
            if (int rc = next_block())
                return rc;
        }
        // Zero here means that the marker just completed a batch, which has already gone out.
        // Otherwise the blocks are rounded up to whole records: with 17 blocks, (17 + 15) / 16 *
        // 16 = 32 are written, the last 15 of them zeroed.
        if (counter_ != 0) {
            // the last record is written whole
            std::size_t blocks = (counter_ + tar_record_blocks - 1) / tar_record_blocks * tar_record_blocks;
            std::memset(current(), 0, (blocks - counter_) * tar_block);
            if (pipe_->push(pipe_->state, buf_, blocks * tar_block) != 0) {
                int e = errno;
                vaultio_backup_LogMsg(bak_write_last_record, e);
                return e ? e : EIO;
            }
            counter_ = 0;
        }
        return 0;
    }

    int entry(const std::string &path, bool recursion, bool follow);

  private:
    int header(const std::string &path, const struct stat &st, const std::string &link, char type);
    int file_data(int fd, uint64_t size);
    int directory(const std::string &dir);

    pipe_t *pipe_;
    unsigned char *buf_ = nullptr;
    std::size_t counter_ = 0;
    // The key needs the device as well, since inode numbers are unique only within one file
    // system.
    std::map<std::pair<dev_t, ino_t>, std::string> seen_; // files with more than one name
};

int Writer::header(const std::string &path, const struct stat &st, const std::string &link, char type)
{
    tblock &h = *reinterpret_cast<tblock *>(current());
    // Clears what an earlier batch left, and so also supplies the terminators of the text fields
    // copied in below.
    std::memset(&h, 0, sizeof h);
    std::string member = path[0] == '/' ? path.substr(1) : path;
    bool dir = S_ISDIR(st.st_mode);
    std::string dirpart, filepart = member;
    // From 100 characters on the name is split at its last slash. A shorter one fits even as a
    // directory: 99 characters plus the added slash fill the name field exactly, which needs no
    // terminator.
    if (member.size() >= tar_name_max) {
        std::string::size_type slash = member.rfind('/');
        if (slash != std::string::npos) {
            dirpart = member.substr(0, slash);
            filepart = member.substr(slash + 1);
        }
        // A long name without a slash has nothing to move into the prefix, so it stays whole in
        // filepart and is refused here.
        if (filepart.size() > tar_link_max || dirpart.size() > tar_prefix_max) {
            vaultio_backup_LogMsg(bak_path_too_long, path.c_str());
            char line[2200];
            if (dirpart.size() >= tar_prefix_max) {
                std::snprintf(line, sizeof line, "strlen(%s) > %ld\n", dirpart.c_str(), long(tar_prefix_max));
                vaultio_backup_Log(line);
            }
            if (filepart.size() >= tar_link_max) {
                std::snprintf(line, sizeof line, "strlen(%s) > %ld\n", filepart.c_str(), long(tar_link_max));
                vaultio_backup_Log(line);
            }
            return tar_too_long;
        }
        std::memcpy(h.prefix, dirpart.data(), dirpart.size());
    }
    // The limit of 99 on filepart leaves room for this slash.
    if (dir)
        filepart += '/';
    std::memcpy(h.name, filepart.data(), filepart.size());
    // A hard link gets size 0 although its file has content, because no data blocks follow its
    // header.
    uint64_t size = S_ISREG(st.st_mode) && type == '0' ? static_cast<uint64_t>(st.st_size) : 0;
    // Remembers the first field whose value does not fit. Six digits hold a mode with its type
    // bits, such as 0100644, and ids up to 262143; eleven digits hold sizes up to 8589934591
    // bytes.
    const char *what = nullptr;
    if (!tar_put_octal(h.mode, 8, 6, st.st_mode, true))
        what = "mode";
    else if (!tar_put_octal(h.uid, 8, 6, st.st_uid, true))
        what = "uid";
    else if (!tar_put_octal(h.gid, 8, 6, st.st_gid, true))
        what = "gid";
    else if (!tar_put_octal(h.size, 12, 11, size, false))
        what = "size";
    else if (st.st_mtime < 0 || !tar_put_octal(h.mtime, 12, 11, static_cast<uint64_t>(st.st_mtime), false))
        what = "mtime";
    if (what) {
        vaultio_backup_LogMsg(bak_value_too_big, what, path.c_str());
        return tar_too_long;
    }
    // The length is not checked here: entry passes only links of at most tar_link_max bytes.
    if (!link.empty())
        std::memcpy(h.linkname, link.data(), link.size());
    h.typeflag = type;
    // the POSIX magic, so that other tools join prefix and name
    std::memcpy(h.magic, "ustar", 6);
    std::memcpy(h.version, "00", 2);
    // Comes last, since a later change to a field would make the stored sum wrong.
    tar_set_checksum(h);
    return next_block();
}

int Writer::file_data(int fd, uint64_t size)
{
    while (size > 0) {
        // straight into the buffer: as many whole blocks as are left in it
        std::size_t room = (batch_blocks - counter_) * tar_block;
        // Never more than the room left, so a batch can become full only at the last next_block()
        // below, when all data read is in place.
        std::size_t want = size < room ? static_cast<std::size_t>(size) : room;
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = read(fd, current() + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            // A file that has shrunk since fstat ends up here with 0. The header has already
            // promised the full size, so the archive cannot go on; a file that has grown is cut at
            // that size.
            if (n <= 0) {
                msgData md;
                log_with_errno(md.GetMessage(bak_short_read, int(want), int(got)), n);
                return n < 0 ? errno : tar_too_long;
            }
            got += static_cast<std::size_t>(n);
        }
        std::size_t blocks = (want + tar_block - 1) / tar_block;
        // Pads the last block: 1000 bytes take 2 blocks and leave 24 bytes to clear. When want is
        // a whole number of blocks, nothing is cleared.
        std::memset(current() + want, 0, blocks * tar_block - want);
        size -= want;
        for (std::size_t i = 0; i < blocks; ++i)
            if (int rc = next_block())
                return rc;
    }
    return 0;
}

int Writer::directory(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        int e = errno;
        vaultio_backup_LogMsg(bak_open_dir, dir.c_str(), e);
        return e;
    }
    int rc = 0;
    while (rc == 0) {
        errno = 0;
        struct dirent *ent = readdir(d);
        if (!ent)
            break;
        if (!std::strcmp(ent->d_name, ".") || !std::strcmp(ent->d_name, ".."))
            continue;
        // Under "." this gives names such as "./x", which the reader reduces to "x".
        std::string child = dir + "/" + ent->d_name;
        if (child.size() >= 1024) {
            vaultio_backup_LogMsg(bak_path_too_long, child.c_str());
            rc = tar_too_long;
            break;
        }
        // Children are examined without following links, so a link to a directory is stored as a
        // link and the descent cannot loop through it.
        rc = entry(child, true, false);
    }
    // A close error counts only if no child failed before.
    if (closedir(d) != 0 && rc == 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_close_dir, dir.c_str(), e);
        rc = e;
    }
    return rc;
}

int Writer::entry(const std::string &path, bool recursion, bool follow)
{
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        // A path that has vanished, for instance between readdir and here, is not an error and
        // leaves no trace in the archive.
        if (errno == ENOENT)
            return 0;
        int e = errno;
        vaultio_backup_LogMsg(bak_stat_failed, path.c_str(), e);
        return e;
    }
    if (S_ISREG(st.st_mode)) {
        // Without follow, the open fails if the name has become a symbolic link since lstat.
        int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_open_for_read, path.c_str(), e);
            return e;
        }
        // the header describes the file opened, not the name looked at before
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            vaultio_backup_LogMsg(bak_unknown_kind, path.c_str(), unsigned(st.st_mode));
            return tar_bad_kind;
        }
        if (st.st_nlink > 1) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            auto it = seen_.find(key);
            // The first name becomes the link target only if it fits the linkname field. With a
            // longer one, each further name is stored as a full copy of the file.
            if (it != seen_.end() && it->second.size() <= tar_link_max) {
                close(fd);
                return header(path, st, it->second, '1');
            }
            // Stored without the leading slash, the way header writes member names, so the link
            // target matches the member already in the archive.
            if (it == seen_.end())
                seen_.emplace(key, path[0] == '/' ? path.substr(1) : path);
        }
        int rc = header(path, st, "", '0');
        if (rc == 0) {
            // Uses the st_size that went into the header, so the data blocks agree with it.
            rc = file_data(fd, static_cast<uint64_t>(st.st_size));
            if (rc != 0)
                vaultio_backup_LogMsg(bak_write_member, path.c_str());
        }
        if (close(fd) != 0 && rc == 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_close_after_read, path.c_str(), e);
            rc = e;
        }
        return rc;
    }
    if (S_ISDIR(st.st_mode)) {
        // The header goes out before the children, so a reader meets the directory first.
        // Ancestors come with recursion false and add only this header.
        if (int rc = header(path, st, "", 0))
            return rc;
        return recursion ? directory(path) : 0;
    }
    if (S_ISLNK(st.st_mode)) {
        // readlink cuts long targets silently and adds no terminator. The buffer has 101 bytes, so
        // a result of 100 or 101 shows that the target exceeds the 99 allowed.
        char target[tar_link_max + 2];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n < 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_readlink, path.c_str(), e);
            return tar_too_long;
        }
        if (n == 0 || static_cast<std::size_t>(n) > tar_link_max) {
            vaultio_backup_LogMsg(bak_link_too_long, path.c_str());
            return tar_too_long;
        }
        return header(path, st, std::string(target, static_cast<std::size_t>(n)), '2');
    }
    vaultio_backup_LogMsg(bak_unknown_kind, path.c_str(), unsigned(st.st_mode));
    return tar_bad_kind;
}

// Ancestor directories of the listed paths, in order of first appearance, each once.
std::vector<std::string> prefix_dirs(int count, char **list)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string p = list[i];
        // Starting at 1 passes over the leading slash: "/usr/lib/x" gives "/usr" and then
        // "/usr/lib", so parents come before their children.
        for (std::string::size_type s = p.find('/', 1); s != std::string::npos; s = p.find('/', s + 1)) {
            std::string prefix = p.substr(0, s);
            bool known = false;
            for (const auto &o : out)
                if (o == prefix) {
                    known = true;
                    break;
                }
            if (!known)
                out.push_back(prefix);
        }
    }
    return out;
}

} // namespace

int CreateArchive(pipe_t *pipe, const char *name, int count, char **list)
{
    pipe_t file_pipe{nullptr, FilePipePush, FilePipeAlloc, -1};
    if (!pipe) {
        int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_open_archive, name, e);
            return e;
        }
        file_pipe.state = fd;
    }
    pipe_t *out = pipe ? pipe : &file_pipe;
    Writer w(out);
    int rc = 0;
    if (!w.allocate()) {
        vaultio_backup_LogMsg(bak_alloc_buffer);
        rc = ENOMEM;
    } else if (count == 0) {
        rc = w.entry(".", true, true);
    } else {
        // All paths are rewritten before prefix_dirs runs, because it takes every slash as the end
        // of a directory name and compares the results as plain text.
        for (int i = 0; i < count; ++i)
            CanonicalizePath(list[i]);
        // Ancestors go first and without recursion, so siblings that were not listed stay out of
        // the archive.
        for (const auto &dir : prefix_dirs(count, list))
            if ((rc = w.entry(dir, false, true)) != 0)
                break;
        for (int i = 0; rc == 0 && i < count; ++i)
            if (list[i][0])
                rc = w.entry(list[i], true, true);
    }
    // After a failure no end marker is written, so a reader that gets that far reports the archive
    // as cut short.
    if (rc == 0)
        rc = w.finish();
    // the end of the data goes out also after a failure
    if (pipe)
        pipe->push(pipe->state, nullptr, 0);
    else if (close(static_cast<int>(file_pipe.state)) != 0 && rc == 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_close_archive, name, e);
        rc = e;
    }
    return rc;
}
