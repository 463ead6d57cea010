// The archive writer and reader. Results: 0 success; an errno value for a failed system
// call; tar_too_long (path too long, directory in the way, short read without error,
// refused member), tar_bad_kind (unsupported file kind or type flag), tar_bad_header
// (checksum or header field error); ENOMEM when there is no buffer; EINVAL when the
// alternate root is not a directory. Every failure is logged before it is returned.
#pragma once

#include "pipe.h"

inline constexpr int tar_too_long = -1;
inline constexpr int tar_bad_kind = -2;
inline constexpr int tar_bad_header = -3;

// Writes the archive of the count absolute paths of list (an empty list means ".")
// into the pipe, or into the file name when pipe is null. The ancestors of every path
// come first, each once, without content. Listed paths and ancestors are examined with
// links followed; what lies inside a listed directory is archived as it is (a symbolic
// link as a link, a second name of a file as a hard link). Paths that do not exist are
// passed over. The strings of list are rewritten into canonical form.
int CreateArchive(pipe_t *pipe, const char *name, int count, char **list);

// Reads the archive from the pipe (or the file name when pipe is null) and creates the
// members selected by list (count 0: all) under root (null: "/"). Members stay inside
// root: absolute names and ".." are refused, nothing is written through a symbolic link
// the archive made, hard links name only files already restored, a file is written
// beside its old version and renamed over it. The stream is read to its end.
int ExtractFiles(pipe_t *pipe, const char *name, int count, char **list, const char *root);

// Canonical form in place: runs of "/" become one, a final "/" is removed.
void CanonicalizePath(char *path);
// The selection rule of the reader: entries without one leading "/"; a name at least as
// long as an entry is selected when it starts with it and continues with "/" or ends; a
// shorter directory name is selected when an entry starts with it.
bool CheckExtraction(const char *name, bool isdir, int count, char *const *list);
// The clearinghouse list builder's hook for each name; changes nothing.
void fixClearinghouseFileName(char *path);
