// The one way the suite writes a whole file.
//
// The new content goes to a new file beside the target (made by mkstemp, or under a
// fixed name created exclusively), every write and the close are checked, the data is
// synced, a rename puts it in place and the directory is synced, so a reader sees the
// old file or the new one, never a part. The writer remembers which step failed.
//
// A symbolic link at the target's name is never written, chmod'ed or chown'ed
// through: it is replaced by the new file, or, with refuse_link, the write fails with
// ELOOP and the link stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace dcehost {

struct FileWriteOptions {
    // Mode of the new file (07777 bits).
    mode_t mode = 0600;
    // An existing regular file at the target passes its mode on to the new one, when
    // it belongs to the writing user or to root (another user's file is replaced by
    // a new file of `mode`).
    bool keep_mode = false;
    // The same file passes its owner and group on (only a privileged process can give
    // a file away: for root, a root file of another group keeps that group).
    bool keep_owner = false;
    // Owner given to the new file (-1: not given). A file the process cannot give
    // away is accepted when it already has that owner.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // The new file's fixed name, created exclusively (O_EXCL, no link followed); empty:
    // a unique name ".<target>.XXXXXX" beside the target.
    std::string temp_path;
    // A symbolic link at the target fails the write (ELOOP) instead of being replaced.
    bool refuse_link = false;
    // The directory is synced after the rename (the rename itself made durable).
    bool sync_directory = true;
    // The new file's data is synced before the rename. A writer of many files that
    // makes no promise of durability (a restore of an archive) turns it off.
    bool sync_data = true;
};

class FileWriter {
  public:
    FileWriter() = default;
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;
    ~FileWriter(); // an uncommitted new file is removed

    // Starts the replacement of `path`. Returns 0 or an errno value.
    int open(const std::string &path, const FileWriteOptions &options);
    // The same for `name` inside the open directory `dir_fd` (temp_path too is taken
    // inside it), for writers that walk a tree by descriptors; dir_fd must stay open
    // until commit() or abort().
    int open_at(int dir_fd, const std::string &name, const FileWriteOptions &options);
    // Appends bytes. Returns 0 or the errno of the first failure (it stays).
    int write(const void *data, std::size_t size);
    int write(std::string_view text) { return write(text.data(), text.size()); }
    // Syncs, closes and renames into place. Returns 0 or an errno value; on failure
    // the target is unchanged and the new file is gone.
    int commit();
    // The same, but the file the target held is kept (replace_keeping): it waits under
    // previous_path() until the caller moves it on (release_previous) or puts it back
    // (restore_previous). Meanwhile the target holds the new file.
    int commit_keeping_previous();
    // Where the previous file waits after commit_keeping_previous(); empty when the
    // target held nothing (or the caller released it).
    const std::string &previous_path() const { return previous_; }
    // Puts the previous file back at the target and removes the new one (or, when the
    // target held nothing, removes the new file from it). Returns 0 or an errno value;
    // on failure both files stay under their names.
    int restore_previous();
    // The caller has moved the previous file on or removed it.
    void release_previous() { previous_.clear(); }
    // Drops the new file; the target is unchanged.
    void abort();

    // The new file's descriptor while open (for writers that stream into it); a
    // failure met through it is reported with fail().
    int fd() const { return fd_; }
    // Records a failure of a step done by the caller on fd(); commit() then fails.
    void fail(const char *step, int err);
    // The step that failed last: "open", "mkstemp", "fchmod", "fchown", "write",
    // "fsync", "close", "rename"; empty when none did.
    const char *failed_step() const { return failed_step_; }
    int error() const { return error_; }
    const std::string &temp_path() const { return temp_; }

  private:
    std::string path_;
    std::string temp_;
    int dir_fd_ = -1;
    int fd_ = -1;
    int error_ = 0;
    bool sync_dir_ = true;
    bool sync_data_ = true;
    const char *failed_step_ = "";
    std::string previous_;   // never removed by the writer
    std::string moved_from_; // the new file's name before commit_keeping_previous()
    int finish(bool keep_previous);
};

// Replaces `path` with `size` bytes of `data` as FileWriter does. Returns 0 or an errno
// value; `failed_step` (when given) names the step that failed.
int replace_file(const std::string &path, const void *data, std::size_t size, const FileWriteOptions &options,
                 const char **failed_step = nullptr);

inline int replace_file(const std::string &path, std::string_view text, const FileWriteOptions &options,
                        const char **failed_step = nullptr)
{
    return replace_file(path, text.data(), text.size(), options, failed_step);
}

// Puts the file named `from` at `to` without losing the file `to` held: that one stays
// under *previous: `from` itself when the file system can exchange the two names, else a
// new hidden name beside `to` (a hard link made before the rename); empty when `to` held
// nothing. Nothing is followed; `to` holds the old file or the new one at every moment.
// Returns 0 or an errno value; on failure both names are as they were.
int replace_keeping(int dir_fd, const std::string &from, const std::string &to, std::string *previous);
// Undoes replace_keeping: the file now at `to` goes back to `from` and the one kept under
// `previous` back to `to`. Returns 0 or an errno value.
int undo_replace_keeping(int dir_fd, const std::string &from, const std::string &to, const std::string &previous);

// The directory part of a path ("." without a slash, "/" for a file at the root).
std::string directory_of(const std::string &path);

} // namespace dcehost
