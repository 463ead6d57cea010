// The archive reader: one header block at a time, members created through RestoreTree.
#include "messages.h"
#include "restore_tree.h"
#include "tar.h"
#include "tar_format.h"

#include <common/write_all.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Restores an archive by walking its blocks in order: ExtractFiles opens the input and the root,
// then extract checks header after header and either hands the member to RestoreTree or steps over
// its data. Both ways must consume exactly the data blocks the header announces, or the next
// header would be sought in the wrong place. Blocks come from one BlockSource buffer that is
// refilled in place, so a block pointer is good only until the next call. The first nonzero result
// ends the walk; directory times are still set and the input is still drained.
bool CheckExtraction(const char *name, bool isdir, int count, char *const *list)
{
    if (count == 0)
        return true;
    std::size_t nlen = std::strlen(name);
    for (int i = 0; i < count; ++i) {
        const char *entry = list[i][0] == '/' ? list[i] + 1 : list[i];
        std::size_t elen = std::strlen(entry);
        if (nlen >= elen) {
            // The character after the match must end a component: entry "/etc" selects "etc" and
            // "etc/hosts" but not "etcetera". Reading name[elen] stays inside the string because
            // nlen >= elen.
            if (std::strncmp(name, entry, elen) == 0 && (name[elen] == '/' || name[elen] == 0))
                return true;
        } else if (isdir && std::strncmp(entry, name, nlen) == 0) {
            // A directory above a selected entry is restored too, so it gets its archived
            // attributes: entry "/usr/lib/x" selects the directory "usr".
            return true;
        }
    }
    return false;
}

namespace {

// Hands out 512-byte blocks of the stream, reading until a block is full or the input
// ends, whatever sizes the pipe delivers.
class BlockSource {
  public:
    // The buffer holds 128 blocks, which is also the most that blocks() can hand out in one piece.
    explicit BlockSource(pipe_t *pipe) : pipe_(pipe), buf_(1 << 16) {}

    // 512 and *block set; or the bytes left (0..511) at the end; or -1 with errno
    long block(unsigned char **block)
    {
        std::size_t have = fill(tar_block);
        if (have < tar_block) {
            // An error is reported only once fewer than 512 bytes are left; whole blocks that
            // arrived before it are still delivered.
            if (err_) {
                errno = err_;
                return -1;
            }
            return static_cast<long>(have);
        }
        *block = buf_.data() + pos_;
        pos_ += tar_block;
        return static_cast<long>(tar_block);
    }

    // up to `blocks` whole blocks in one piece; the count of bytes, as for block()
    long blocks(unsigned char **data, uint64_t blocks)
    {
        std::size_t have = fill(tar_block);
        if (have < tar_block)
            return block(data);
        // Only what is already buffered is handed out, so the caller must loop: asked for 200
        // blocks with 70 buffered, it gets 70 and has to ask again for the other 130.
        uint64_t take = have / tar_block;
        if (take > blocks)
            take = blocks;
        *data = buf_.data() + pos_;
        pos_ += take * tar_block;
        return static_cast<long>(take * tar_block);
    }

    // Tells that the input will give no more, not that the buffer is empty.
    bool ended() const { return eof_ || err_; }

  private:
    std::size_t fill(std::size_t want)
    {
        if (end_ - pos_ >= want)
            return end_ - pos_;
        // Moving the unread bytes to the front leaves room for a full read, but overwrites blocks
        // handed out earlier.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < want && !eof_ && !err_) {
            long n = 0;
            // Cleared first so that a pull that fails without setting errno is told apart and
            // reported as EIO; an err_ of 0 would look like no error and keep the loop running.
            errno = 0;
            pipe_->pull(pipe_->state, buf_.data() + end_, buf_.size() - end_, &n, pipe_);
            if (n < 0)
                err_ = errno ? errno : EIO;
            else if (n == 0)
                eof_ = true;
            else
                end_ += static_cast<std::size_t>(n);
        }
        return end_ - pos_;
    }

    pipe_t *pipe_;
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    int err_ = 0;
};

void log_composed(const char *text, long count)
{
    std::string line = text;
    // Callers pass a BlockSource result as count. Only -1 means that errno holds a reason; a short
    // count gets the message alone.
    if (count == -1) {
        msgData md;
        line += md.GetMessage(bak_errno_suffix, errno);
    }
    vaultio_backup_Log((line + ".\n").c_str());
}

bool all_zero(const unsigned char *b)
{
    for (std::size_t i = 0; i < tar_block; ++i)
        if (b[i])
            return false;
    return true;
}

// Member name without "." and empty components; false for an absolute name or "..".
bool normalise(const std::string &raw, std::string *out)
{
    out->clear();
    if (raw.empty() || raw[0] == '/')
        return false;
    // Walks the components between slashes: "./a//b/" gives "a/b". A name such as "./" gives an
    // empty result with true, which stands for the root itself.
    std::string::size_type start = 0;
    while (start <= raw.size()) {
        std::string::size_type end = raw.find('/', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string c = raw.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".")
            continue;
        // Refused wherever it appears, so "a/../b" fails although it would stay inside the root.
        if (c == "..")
            return false;
        *out += (out->empty() ? "" : "/") + c;
    }
    return true;
}

int copy_data(BlockSource &src, int fd, uint64_t size, const std::string &shown)
{
    // Data is padded to whole blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks. The loop
    // below takes 1024 bytes, writes 1000 and drops the 24 bytes of padding.
    uint64_t left_blocks = (size + tar_block - 1) / tar_block;
    while (left_blocks > 0) {
        unsigned char *data;
        long n = src.blocks(&data, left_blocks);
        if (n < static_cast<long>(tar_block)) {
            msgData md;
            log_composed(md.GetMessage(bak_short_read, int(tar_block), int(n)), n);
            return n < 0 ? errno : tar_too_long;
        }
        std::size_t bytes = static_cast<std::size_t>(n);
        left_blocks -= bytes / tar_block;
        // Less than the bytes taken only in the last piece, where the padding begins.
        std::size_t want = size < bytes ? static_cast<std::size_t>(size) : bytes;
        std::size_t done = 0;
        if (int e = dcehost::write_all(fd, data, want, &done)) {
            vaultio_backup_LogMsg(bak_short_write, int(done), int(want), e);
            vaultio_backup_LogMsg(bak_write_file, shown.c_str());
            return e;
        }
        size -= want;
    }
    return 0;
}

struct Header {
    std::string raw; // prefix/name as stored
    char type;
    uint64_t mode, uid, gid, size, mtime;
    std::string linkname;
};

bool decode(const tblock &h, Header *out)
{
    std::size_t nlen = tar_field_len(h.name, sizeof h.name);
    std::size_t plen = tar_field_len(h.prefix, sizeof h.prefix);
    // The names are filled in before the numbers are checked, because the caller shows raw in its
    // message when decoding fails.
    out->raw.assign(h.name, nlen);
    if (plen)
        out->raw = std::string(h.prefix, plen) + "/" + out->raw;
    out->type = h.typeflag;
    out->linkname.assign(h.linkname, tar_field_len(h.linkname, sizeof h.linkname));
    return tar_get_octal(h.mode, sizeof h.mode, &out->mode) && tar_get_octal(h.uid, sizeof h.uid, &out->uid) &&
           tar_get_octal(h.gid, sizeof h.gid, &out->gid) && tar_get_octal(h.size, sizeof h.size, &out->size) &&
           tar_get_octal(h.mtime, sizeof h.mtime, &out->mtime) && out->uid <= 0xffffffffu && out->gid <= 0xffffffffu;
}

int extract(BlockSource &src, RestoreTree &tree, const char *archive, const std::string &rootshown, int count,
            char **list, unsigned char *first)
{
    unsigned char *blk = first;
    int zeros = 0;
    for (;;) {
        // Tested before the checksum, since a zero block has no digits in its checksum field and
        // would be rejected as a bad header. The first such block is passed over, the second ends
        // the archive.
        if (all_zero(blk)) {
            if (++zeros == 2)
                return 0;
        } else {
            const tblock &h = *reinterpret_cast<const tblock *>(blk);
            if (!tar_checksum_ok(h)) {
                vaultio_backup_LogMsg(bak_checksum);
                return tar_bad_header;
            }
            // Copies all that is needed out of the block: reading the member's data may refill the
            // buffer beneath h.
            Header m;
            if (!decode(h, &m)) {
                vaultio_backup_LogMsg(bak_header_not_octal, m.raw.c_str());
                return tar_bad_header;
            }
            // The 2 counts the joining slash and a terminator: with root "/restore" (8 characters)
            // a stored name may have up to 1014.
            if (rootshown.size() + m.raw.size() + 2 > 1024) {
                vaultio_backup_LogMsg(bak_path_too_long, (rootshown + "/" + m.raw).c_str());
                return tar_too_long;
            }
            // The mask drops the file type bits, so 0100644 becomes 0644; the type itself is
            // judged below from the full m.mode.
            RestoreTree::Member mem{"", static_cast<mode_t>(m.mode & 07777), static_cast<uid_t>(m.uid),
                                    static_cast<gid_t>(m.gid), static_cast<int64_t>(m.mtime)};
            if (!normalise(m.raw, &mem.name)) {
                vaultio_backup_LogMsg(bak_member_outside, m.raw.c_str());
                return tar_too_long;
            }
            // how much data follows a header must be certain before reading on, whether the
            // member is restored or skipped: a type this reader does not know, or a directory
            // that claims data, would have its data read as further headers, members that
            // other tar readers never list
            bool known =
                m.type == '0' || m.type == 0 || m.type == '7' || m.type == '5' || m.type == '1' || m.type == '2';
            if (!known) {
                vaultio_backup_LogMsg(bak_unknown_typeflag, tree.shown(mem.name).c_str(), m.type);
                return tar_bad_kind;
            }
            // Three signs are accepted because the writer here stores directories with type flag
            // 0, told apart from files by mode bits such as 040755 and a final slash. raw.back()
            // is valid since normalise has refused an empty name.
            bool isdir = (m.mode & S_IFMT) == S_IFDIR || m.type == '5' || m.raw.back() == '/';
            if (isdir && m.size != 0) {
                vaultio_backup_LogMsg(bak_unknown_kind, tree.shown(mem.name).c_str(), static_cast<int>(m.mode));
                return tar_bad_header;
            }
            bool regular = !isdir && (m.type == '0' || m.type == 0 || m.type == '7');
            // Links count as having no data, whatever their size field says.
            uint64_t data = regular ? m.size : 0;
            int rc = 0;
            if (!CheckExtraction(mem.name.c_str(), isdir, count, list)) {
                uint64_t left = (data + tar_block - 1) / tar_block;
                // Skipping reads the blocks and drops them, as a pipe cannot seek.
                while (rc == 0 && left > 0) {
                    unsigned char *skip;
                    long n = src.blocks(&skip, left);
                    if (n < static_cast<long>(tar_block)) {
                        msgData md;
                        log_composed(md.GetMessage(bak_skip_failed, int(left * tar_block), m.raw.c_str()), n);
                        rc = n < 0 ? errno : tar_too_long;
                    } else {
                        left -= static_cast<uint64_t>(n) / tar_block;
                    }
                }
            } else if (isdir) {
                rc = tree.directory(mem);
            } else if (regular) {
                std::string shown = tree.shown(mem.name);
                // The callback runs inside tree.file, between begin_file and end_file, and
                // end_file receives its result, so a failed copy is known there.
                rc = tree.file(mem, [&](int fd) { return copy_data(src, fd, m.size, shown); });
            } else if (m.type == '1') {
                std::string target;
                // The target names another member, so it is brought into the same form as member
                // names before the tree sees it.
                if (!normalise(m.linkname, &target)) {
                    vaultio_backup_LogMsg(bak_hardlink_outside, tree.shown(mem.name).c_str(), m.linkname.c_str());
                    rc = tar_too_long;
                } else {
                    rc = tree.hardlink(mem, target);
                }
            } else if (m.type == '2') {
                // The target goes through unchanged: it is text stored in the link, not a path
                // opened here.
                rc = tree.symlink(mem, m.linkname);
            } else {
                vaultio_backup_LogMsg(bak_unknown_typeflag, tree.shown(mem.name).c_str(), m.type);
                rc = tar_bad_kind;
            }
            if (rc != 0)
                return rc;
        }
        // An input that stops before the second zero block ends up here with a short count and is
        // reported as tar_too_long.
        long n = src.block(&blk);
        if (n != static_cast<long>(tar_block)) {
            msgData md;
            log_composed(md.GetMessage(bak_read_source, archive), n);
            return n < 0 ? errno : tar_too_long;
        }
    }
}

} // namespace

int ExtractFiles(pipe_t *pipe, const char *name, int count, char **list, const char *root)
{
    // A null root shows as "", so that messages read "/etc" and not "//etc", while rootpath is
    // what gets opened.
    std::string rootshown = root ? root : "";
    const char *rootpath = root ? root : "/";
    if (root) {
        struct stat st;
        if (stat(root, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                vaultio_backup_LogMsg(bak_root_not_dir, root);
                return EINVAL;
            }
        } else if (errno == ENOENT) {
            // Creates the last component only; a missing parent directory makes this fail.
            if (mkdir(root, 0755) != 0) {
                int e = errno;
                vaultio_backup_LogMsg(bak_make_root, (rootshown + "/").c_str(), e);
                return e;
            }
        } else {
            int e = errno;
            vaultio_backup_LogMsg(bak_stat_root, (rootshown + "/").c_str(), e);
            return e;
        }
    }
    // Used only when pipe is null; its state then carries the descriptor that FilePipePull reads
    // from and that is closed at the end.
    pipe_t file_pipe{FilePipePull, nullptr, FilePipeAlloc, -1};
    if (!pipe) {
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            vaultio_backup_LogMsg(bak_open_archive_source, name, e);
            return e;
        }
        file_pipe.state = fd;
    }
    pipe_t *in = pipe ? pipe : &file_pipe;
    int rootfd = open(rootpath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootfd < 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_stat_root, (rootshown + "/").c_str(), e);
        if (!pipe)
            close(static_cast<int>(file_pipe.state));
        return e;
    }
    BlockSource src(in);
    int rc;
    {
        // The inner block ends the tree's life before rootfd is closed, since the tree uses that
        // descriptor without owning it.
        RestoreTree tree(rootfd, rootshown);
        unsigned char *first = nullptr;
        // The first block is read here so that an empty or very short input gets its own message.
        long n = src.block(&first);
        if (n != static_cast<long>(tar_block)) {
            msgData md;
            log_composed(md.GetMessage(bak_short_read_archive, int(tar_block), name, int(n)), n);
            rc = n < 0 ? errno : tar_too_long;
        } else {
            rc = extract(src, tree, name, rootshown, count, list, first);
        }
        // Runs after a failure as well, so directories restored up to then still get their times.
        // It has to come after the last member, because creating entries changes a directory's
        // time.
        tree.finish();
    }
    close(rootfd);
    // the rest of the stream is read, so that a writer at the other end is not cut off
    while (!src.ended()) {
        unsigned char *rest;
        // The limit exceeds the buffer, so each call drops every whole block held. A read error
        // during draining ends the loop without changing rc.
        src.blocks(&rest, 1 << 20);
    }
    // A close error is reported only if nothing failed before, so the first cause is the one
    // returned.
    if (!pipe && close(static_cast<int>(file_pipe.state)) != 0 && rc == 0) {
        int e = errno;
        vaultio_backup_LogMsg(bak_close_archive_source, name, e);
        rc = e;
    }
    return rc;
}
