/* Files that the web programs take orders from (the string binding file, websessd's pid
 * files) sit beside the web server's pid file: they are trusted only when the kernel
 * says the right user made them and nobody else can change them. */
#ifndef WEB_OWNED_FILE_H
#define WEB_OWNED_FILE_H

#include <string>
#include <sys/types.h>

/* Opens path for reading, never through a symbolic link and never blocking on a FIFO.
 * The file must be a regular file owned by `owner` that neither group nor others may
 * write. Returns the descriptor (close-on-exec, blocking reads) or -1 with errno: ENOENT,
 * ELOOP (a link), EPERM (another owner, or writable by others), EINVAL (not a regular
 * file) or the open's own. */
int open_owned_file(const char *path, uid_t owner);

/* Appends text to path (created 0644 when missing), never through a link or into a
 * FIFO or a file of another user. Returns 0 or an errno value. */
int append_to_own_file(const char *path, const char *text);

/* Null when only root and `owner` may create or remove entries in the directory of
 * path (the file's directory); else why not, for the ERROR block and the log. */
const char *directory_open_to_others(const std::string &path, uid_t owner);

#endif
