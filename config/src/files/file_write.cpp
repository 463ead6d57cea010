// File utilities: whole-file writes and line reads.
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/safe_file.h"
#include "text/format_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// Applies to a file that is new; the writer is set to keep the mode of an existing regular file.
constexpr mode_t kNewFileMode = 0644;

} // namespace

// Null or empty text returns 0 and leaves any existing file as it was, so this call cannot be used
// to empty a file.
unsigned WriteFile(const char *path, const char *text, int bits, int msg)
{
    if (!path || !*path || !text || !*text)
        return 0;
    PrintLogMsg(msg, bits, path, EndMsg);
    SafeFileWriter out;
    if (int err = out.Open(path, kNewFileMode)) {
        PutMsg(101, FormatText("fopen(%s, \"w\")", path).c_str(), 0, err, EndMsg);
        PutMsg(104, path, EndMsg);
        return 104;
    }
    // Commit is tried only after a complete write, and err keeps the first failure for the
    // messages.
    int err = out.Write(text, std::strlen(text));
    if (!err)
        err = out.Commit();
    if (err) {
        std::string call = std::string(out.failed_step()) + "()";
        if (call == "write()")
            call = "fwrite()";
        PutMsg(101, call.c_str(), 0, err, EndMsg);
        PutMsg(104, path, EndMsg);
        return 104;
    }
    return 0;
}

// The order matters: a failed backup returns before path is touched, and the mode is read before
// the write so that it can be set again afterwards.
unsigned BackupAndWriteFile(const char *text, const char *path, const char *backup, int report, int copy_bits,
                            int write_bits)
{
    if (!path || !*path || !backup || !*backup)
        return 3;
    if (unsigned rc = CopyFile2(path, backup, report, copy_bits))
        return rc;
    struct stat st;
    if (unsigned rc = PerformStat(path, &st, report))
        return rc;
    if (unsigned rc = WriteFile(path, text, write_bits, 11))
        return rc;
    return ChangeFilePermissions(path, st.st_mode & 07777, report);
}

// Returns the next line without its newline as an array to free with delete[], or null at end of
// file or on error. An empty line gives "", not null.
char *readLine(FILE *file)
{
    if (!file)
        return nullptr;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, file);
    if (n < 0) {
        std::free(line);
        return nullptr;
    }
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    // sized for the whole file and two bytes more, so a caller may append to the line
    // (at least the line itself and two bytes: a pipe or a file that grew has no size)
    size_t room = static_cast<size_t>(n) + 2;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) + 2 > room)
        room = static_cast<size_t>(st.st_size) + 2;
    // For a 3-byte file holding "ab\n", n is 2 and room starts at 4, then the file size raises it
    // to 5.
    char *out = new char[room];
    std::memcpy(out, line, static_cast<size_t>(n) + 1);
    std::free(line);
    return out;
}
