// Path utilities of cellsave.
#pragma once

#include <string>

// Pointer inside path to its last component (after the last "/"); the whole string when
// it holds no "/"; nullptr for a null or empty path.
const char *GetFilename(const char *path);
// 1 when path is a symbolic link, else 0 (also for a null or empty path).
int IsSymbolic(const char *path);
// path with a "/" appended unless it already ends in one; "" gives "/".
std::string AppendSlash(const std::string &path);
// Absolute path with every link resolved; when that fails and the path is a link, its
// target resolved; "" when both fail.
std::string GetRealPath(const char *path);
// Directory of the command (no final "/"); "" for a bare name started through PATH.
std::string GetCommandLocation(const char *argv0);
// The part before the last "/"; "" when there is none.
std::string GetDirectoryName(const std::string &path);
// 1 when path can be accessed or is a (dangling) symbolic link, else 0.
int CheckForFile(const char *path);
