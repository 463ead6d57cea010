/* File utilities: create, copy, link, rename, write and erase files and directories
 * with the library's conventions. A null or empty name is refused with a message
 * number and no report; an already satisfied request (a missing file to erase, an
 * existing directory to create) is success; a failure is reported through the message
 * table and its number returned. `bits` arguments are the action bits the caller
 * chooses for the reports (0: report nothing). */
#ifndef CELLCONF_FILE_UTILS_H
#define CELLCONF_FILE_UTILS_H

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>

/* existence and kind */
int IsSymbolic(const char *path);
unsigned PerformStat(const char *path, struct stat *buf, int report);
unsigned CheckForDirectory(const char *path, int parent, int bits);
int IsDirectory(const char *path, int bits);
int CheckForFile2(const char *path, const char *pattern, int subdirs);
int CheckForFile(const char *path, const char *pattern);
unsigned SearchFile(const char *name, const char *variable, char *result);

/* names */
char *GetRealPath(const char *path); /* array new; caller deletes */
int MatchPaths(const char *a, const char *b);
const char *GetFilename(const char *path);
char *GetFilename(char *path);
const wchar_t *wGetFilename(const wchar_t *path);

/* creation, copy, link, rename */
int CreateDirectory(const char *path, int report); /* -1 when a file holds the name */
unsigned CopyFile2(const char *src, const char *dst, int report_success, int bits);
unsigned CopyFile(const char *src, const char *dst, int report_success);
unsigned PerformLink(const char *src, const char *dst, int symbolic, int force, int report);
unsigned RenameFile(const char *src, const char *dst, int report_success, int report_failure);

/* writing and reading. WriteFile replaces the file whole (see safe_file.h): an
 * existing file keeps its mode, a new one gets 0644. */
unsigned WriteFile(const char *path, const char *text, int bits, int msg);
unsigned BackupAndWriteFile(const char *text, const char *path, const char *backup, int report, int copy_bits,
                            int write_bits);
char *readLine(FILE *file); /* array new; caller deletes */

/* erasing */
extern "C" int EraseFile(const char *path, int chmod_first, int bits);
extern "C" unsigned EraseFiles(const char *dir, const char *pattern, int chmod_first, int recurse, int bits);
unsigned EraseAllFilesInDir(const char *dir, int bits);
/* Erases beneath `base` without following a link that another user could have put
 * below it: `rel` ("a/b", no "..") must lead through directories, or through links
 * owned by root (or the caller) in directories only they can write. With a pattern, the matching entries of base/rel (and,
 * with recurse, matching directories with their contents); without one, base/rel itself
 * (a file, a link, or an empty directory). A missing path is success. 0; 1 when
 * something was not erased (reported; a link on the way is logged and not followed);
 * 3 for no base, an empty rel without a pattern, or ".."; 1600 for a bad pattern. */
unsigned EraseBeneath(const char *base, const char *rel, const char *pattern, int recurse, int bits);
int RemoveDirectory(const char *path, int chmod_first, int report);
int RemoveDirectory(const char *path, int chmod_first, int report, int report_failure);

/* permissions; never applied through a symbolic link */
extern "C" unsigned ChangeFilePermissions(const char *path, mode_t mode, int report);
void LogChmodError(const char *path, mode_t mode, int rc, int err);

/* wildcard patterns: "*", "x*", "*x", "*x*" */
int wCheckForValidWildCardString(const char *caller, const wchar_t *pattern);
int CheckForValidWildCardString(const char *caller, const char *pattern);
int PatternMatch(const char *name, const char *pattern);

/* A last-in-first-out list of heap path texts. */
class LinkFiles {
  public:
    LinkFiles() = default;
    LinkFiles(const LinkFiles &) = delete;
    LinkFiles &operator=(const LinkFiles &) = delete;
    ~LinkFiles();

    void AddPath(const char *dir, const char *name); /* "dir/name" */
    void AddPath(const char *path);
    /* The most recently added text, removed from the list (array new; the caller
     * deletes it), or null when the list is empty. */
    char *GetPath();

  private:
    struct Node {
        char *path;
        Node *next;
    };
    Node *head_ = nullptr;
};

#endif
