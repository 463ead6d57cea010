/* Profile files: text files of "[section]" headers and "key: value" lines.
 *
 * Section and key names match without regard to case; a section runs to the next line
 * that begins with "[". The writer replaces the file whole (a temporary file renamed into
 * place, the old mode kept, new files 0600) and keeps every other entry as it stood. */
#ifndef WEB_PROFILE_H
#define WEB_PROFILE_H

#include <cstddef>

/* Copies the value of `key` in `section` of `file` into `buffer` (at most size - 1
 * characters and a NUL); without such a key, or when the file cannot be read or is
 * empty, copies `def` (cut to fit) instead. */
void GetPrivateProfileString(char *buffer, std::size_t size, const char *file, const char *section, const char *key,
                             const char *def);
void getprivateprofilestring(char *buffer, std::size_t size, const char *file, const char *section, const char *key,
                             const char *def);

/* Sets `key` in `section` of `file` to `value`, creating the file, section or key as
 * needed. Returns 1 on success, 0 when the file cannot be written. */
int WritePrivateProfileString(const char *file, const char *section, const char *key, const char *value);
int writeprivateprofilestring(const char *file, const char *section, const char *key, const char *value);

/* The whole file as a NUL-terminated text the caller frees; null when the file cannot be
 * read or is empty. */
char *FetchIniFile(const char *file);

/* Case-insensitive search: the position of the first match of `needle` in `text`, or of
 * the text's NUL when there is none (the text's start for an empty needle or text). */
const char *LocateString(const char *needle, const char *text);

/* Finds `key` in `section` of `text`; returns 1 and the value's start and end offsets,
 * or 0. */
int LocateTag(const char *text, const char *section, const char *key, std::size_t *start, std::size_t *end);

/* The lock file that SetLock takes. */
inline constexpr const char *szLockFile = "/tmp/WriteProfile.LCK";

/* Takes the lock file: 0 when taken, 15 when another holder still has it after 10 tries a
 * second apart, 16 when it cannot be created. The holder removes the file. */
int SetLock();

#endif
