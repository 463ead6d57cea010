/* The one way the suite replaces a file.
 *
 * The new content goes to a temporary file made by mkstemp in the target's own
 * directory; every write and the close are checked, the data is synced, and a rename
 * puts it in place, so a reader sees either the old file or the new one, never a
 * partial one. An existing regular file keeps its mode (and, for root, its owner);
 * a new file gets the mode the caller names. A symbolic link at the target's name is
 * replaced by the new file: nothing is ever written, chmod'ed or chown'ed through it. */
#ifndef CELLCONF_SAFE_FILE_H
#define CELLCONF_SAFE_FILE_H

#include <stddef.h>
#include <memory>
#include <string>
#include <sys/types.h>

namespace dcehost {
class FileWriter;
}

/* libcellconf's face of the suite's one file writer. */
class SafeFileWriter {
  public:
    SafeFileWriter();
    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;
    ~SafeFileWriter(); /* an uncommitted temporary file is removed */

    /* Starts the replacement of `path`. Returns 0 or an errno value. */
    int Open(const char *path, mode_t new_mode);
    /* Appends bytes. Returns 0 or the errno of the first failed write (sticky). */
    int Write(const void *data, size_t size);
    int Write(const std::string &text) { return Write(text.data(), text.size()); }
    /* Syncs, closes and renames into place. Returns 0 or an errno value; on failure
     * the target is unchanged and the temporary file is gone. */
    int Commit();
    /* Drops the temporary file; the target is unchanged. */
    void Abort();

    /* The step that failed last ("write", "fsync", "close", "rename", ...). */
    const char *failed_step() const;

  private:
    std::unique_ptr<dcehost::FileWriter> writer_;
};

/* Replaces `path` with `size` bytes of `data` as SafeFileWriter does.
 * Returns 0 or an errno value; `failed_step` (when given) names the failing step. */
int ReplaceFile(const char *path, const void *data, size_t size, mode_t new_mode, const char **failed_step = nullptr);

#endif
