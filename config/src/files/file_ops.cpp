// File utilities: directory creation, copy, link and rename.
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "text/format_text.h"
#include "cellconf/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The lstat call looks at the name itself, so a link whose target is gone still counts as present.
bool path_lexists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// The stat call follows links, so a link to a directory counts as a directory here. Callers that
// must tell the two apart also ask IsSymbolic.
bool is_dir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// bits 32: each message under its own row's bits
template <typename... Args>
void report_copy(int bits, int msg, Args... args)
{
    if (bits == 32)
        PutMsg(msg, args..., EndMsg);
    else
        PrintLogMsg(msg, bits, args..., EndMsg);
}

} // namespace

// Makes one level only, not missing parents. Returns 0 when the directory is made or already
// there, 108 for a null or empty path, CheckForDirectory's code when the parent is at fault, and
// -1 otherwise.
int CreateDirectory(const char *path, int report)
{
    if (!path || !*path)
        return 108;
    if (mkdir(path, 0755) == 0) {
        if (report)
            PutMsg(109, path, EndMsg);
        return 0;
    }
    // Saved at once, because the stat calls in the checks below may overwrite errno before message
    // 113 prints it.
    int err = errno;
    // Looking only after mkdir has failed means that a directory another process made a moment
    // earlier also counts as success, without message 109.
    if (is_dir(path))
        return 0;
    PutMsg(108, path, EndMsg);
    if (path_lexists(path)) {
        PutMsg(117, path, EndMsg);
        return -1;
    }
    if (unsigned rc = CheckForDirectory(path, 1, 3))
        return static_cast<int>(rc);
    PutMsg(113, FormatText("mkdir(%s)", path).c_str(), -1, err, EndMsg);
    return -1;
}

unsigned CopyFile2(const char *src, const char *dst, int report_success, int bits)
{
    if (!src || !*src || !dst || !*dst)
        return 3;
    struct stat st;
    if (PerformStat(src, &st, 1) != 0) {
        report_copy(bits, 73, src, dst);
        return 73;
    }
    // Opened before dst is erased, so the data stays readable through the descriptor even if both
    // names lead to the same file. PerformStat accepts a dangling link, which then fails here with
    // 115.
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        report_copy(bits, 73, src, dst);
        report_copy(bits, 115, src);
        return 115;
    }
    // a link at dst is removed, never written through; the copy takes src's mode
    EraseFile(dst, 1, 0);
    SafeFileWriter out;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    if (out.Open(dst, st.st_mode & 07777) != 0) {
        close(in);
        report_copy(bits, 73, src, dst);
        // CheckForDirectory hands its bits straight to PrintLogMsg, where 32 would not mean "the
        // row's own bits" as it does in report_copy, so they are looked up for message 114.
        int dir_bits = bits == 32 ? MsgActTable[114].bits : bits;
        if (unsigned rc = CheckForDirectory(dst, 1, dir_bits))
            return rc;
        report_copy(bits, 104, dst);
        return 104;
    }
    char buf[65536];
    int failed = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        // A signal arrived before any data was read; nothing is lost, so the read is simply
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = 1;
            break;
        }
        if (n == 0)
            break;
        if (out.Write(buf, static_cast<size_t>(n)) != 0) {
            failed = 1;
            break;
        }
    }
    close(in);
    // Commit runs only when the loop reached end of file without an error, so a partly read source
    // never replaces dst.
    if (failed || out.Commit() != 0) {
        out.Abort();
        report_copy(bits, 73, src, dst);
        return 73;
    }
    if (report_success)
        PutMsg(72, src, dst, EndMsg);
    return 0;
}

unsigned CopyFile(const char *src, const char *dst, int report_success)
{
    return CopyFile2(src, dst, report_success, 32);
}

unsigned PerformLink(const char *src, const char *dst, int symbolic, int force, int report)
{
    if (!src || !*src || !dst || !*dst)
        return 6;
    std::string link = dst;
    // With a real directory as dst the link goes inside it: src "/a/b" and dst "/c" give "/c/b". A
    // link to a directory is taken as the link name itself, so that force can replace it.
    if (is_dir(dst) && !IsSymbolic(dst))
        link = FormatText("%s/%s", dst, GetFilename(src));
    // The result is ignored: a missing name is normal, and a name that could not be removed makes
    // the link call below fail.
    if (force)
        unlink(link.c_str());
    int rc = symbolic ? symlink(src, link.c_str()) : ::link(src, link.c_str());
    if (rc == 0) {
        if (report)
            PutMsg(7, link.c_str(), src, EndMsg);
        return 0;
    }
    int err = errno;
    // Counts as success when both names already resolve to the same real path, as when the wanted
    // symbolic link exists from an earlier run.
    if (MatchPaths(src, link.c_str()))
        return 0;

    std::string command = std::string("ln") + (symbolic ? " -s" : "") + (force ? " -f" : "") + " " + src + " " + dst;
    PutMsg(79, command.c_str(), EndMsg);
    PutMsg(6, link.c_str(), src, EndMsg);
    // From here on the likeliest cause is sought, and the first match decides the return code. A
    // symbolic link may point at nothing, so a missing src matters only for a hard link.
    if (!symbolic && !path_lexists(src)) {
        PrintLogMsg(3, 3, src, EndMsg);
        return 3;
    }
    if (!symbolic && is_dir(src)) {
        PutMsg(116, src, EndMsg);
        return 116;
    }
    if (!force && IsSymbolic(link.c_str())) {
        PutMsg(119, link.c_str(), EndMsg);
        return 119;
    }
    if (!force && path_lexists(link.c_str())) {
        bool dir = is_dir(link.c_str());
        PutMsg(dir ? 116 : 117, link.c_str(), EndMsg);
        return dir ? 116 : 117;
    }
    PutMsg(113,
           (symbolic ? FormatText("symlink(%s, %s)", src, link.c_str()) : FormatText("link(%s, %s)", src, link.c_str()))
               .c_str(),
           rc, err, EndMsg);
    return 6;
}

unsigned RenameFile(const char *src, const char *dst, int report_success, int report_failure)
{
    if (!src || !*src || !dst || !*dst)
        return 3;
    if (!path_lexists(src)) {
        if (report_failure) {
            PutMsg(106, src, dst, EndMsg);
            PutMsg(3, src, EndMsg);
        }
        return 3;
    }
    // An existing dst is refused as soon as either side is a directory or a link to one, even
    // where rename itself could replace an empty directory.
    if (path_lexists(dst) && (is_dir(src) || is_dir(dst))) {
        if (report_failure) {
            PutMsg(106, src, dst, EndMsg);
            if (is_dir(dst))
                PutMsg(120, dst, EndMsg);
        }
        return 106;
    }
    // rename replaces an existing file in one step: erasing it first would lose it
    // when the rename then fails
    if (rename(src, dst) == 0) {
        if (report_success)
            PutMsg(105, src, dst, EndMsg);
        return 0;
    }
    int err = errno;
    if (report_failure) {
        PutMsg(106, src, dst, EndMsg);
        PutMsg(113, FormatText("rename(%s, %s)", src, dst).c_str(), -1, err, EndMsg);
    }
    return 106;
}
