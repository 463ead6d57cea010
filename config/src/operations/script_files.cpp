// The file commands of the configuration scripts.
#include "operations/script_state.h"

#include "cellconf/daemon_probes.h"
#include "cellconf/file_utils.h"
#include "cellconf/messages.h"
#include "cellconf/script_commands.h"
#include "text/format_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when the path, links resolved, is the root directory.
bool NamesRoot(const char *path)
{
    char resolved[PATH_MAX];
    // Resolving first means "/usr/.." and a link to "/" are both recognised. A path that cannot be
    // resolved gives false, so the caller goes on to its own erase call.
    return realpath(path, resolved) && std::strcmp(resolved, "/") == 0;
}

int Refuse(const char *command, const char *operand, const char *why)
{
    // Returning the code from here lets callers report and leave in one statement.
    PrintAndLog(FormatText("%s: %s is not erased: %s.\n", command, operand, why).c_str(), MSG_SCREEN | MSG_LOG);
    return 3;
}

// The entries of a directory matching a pattern; an operand without a directory part
// means the current directory, wherever the script has gone since init_dcedcf. Without
// a directory that init_dcedcf entered, "here" would be wherever the caller started, so
// such a pattern is refused.
int RemovePattern(const char *command, const std::string &operand, int force, int recurse, int bits)
{
    int valid = 0;
    // The pattern points into operand's own buffer, so it is usable only while operand lives.
    // valid starts at 0 because CheckForWildCards leaves it alone when there is no star.
    const char *pattern = CheckForWildCards(command, operand.c_str(), &valid);
    if (!valid)
        return 0; // message 1600 was reported
    size_t slash = operand.rfind('/');
    if (slash == std::string::npos) {
        switch (ScriptWorkDirState()) {
        case ScriptWorkDir::never_set:
            return Refuse(command, operand.c_str(),
                          "init_dcedcf was not called, so there is no configuration work directory");
        case ScriptWorkDir::not_entered:
            return Refuse(command, operand.c_str(), "the configuration work directory could not be entered");
        case ScriptWorkDir::entered:
            break;
        }
    }
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : operand.substr(0, slash);
    // The directory is tested, not the pattern, so "x*" is also refused when the current directory
    // is the root.
    if (NamesRoot(dir.c_str()))
        return Refuse(command, operand.c_str(), "it names the root directory");
    return static_cast<int>(EraseFiles(dir.c_str(), pattern, force, recurse, bits));
}

} // namespace

extern "C" int CheckArgs(int argc, char **argv, const char *flag)
{
    if (argc < 2 || !argv || !flag || !*flag)
        return 0;
    // Starts at 1 to skip the command name. The match is exact, so "-rf" counts as neither "-r"
    // nor "-f".
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], flag) == 0)
            return 1;
    return 0;
}

extern "C" const char *CheckForWildCards(const char *command, const char *path, int *valid)
{
    if (!path || !std::strchr(path, '*'))
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    // The result is a pointer into path, not a copy: the caller keeps path alive and frees
    // nothing.
    const char *last = slash ? slash + 1 : path;
    int ok = CheckForValidWildCardString(command, last);
    if (valid)
        *valid = ok;
    return last;
}

extern "C" int cfg_rm(int argc, char **argv)
{
    // The operand is the last argument, with the flags before it. A null argv gives a null
    // operand, and the return below then comes before argv[0] is read.
    const char *operand = argc >= 2 && argv ? argv[argc - 1] : nullptr;
    if (!operand || !*operand)
        return 3;
    const char *command = argv[0] ? argv[0] : "cfg_rm";
    int force = CheckArgs(argc, argv, "-f");
    int recurse = CheckArgs(argc, argv, "-r");
    // Serves both as the message destination for the erase calls and, below, as the test for
    // reporting a missing file.
    int bits = CheckArgs(argc, argv, "-v") ? MSG_LOG : 0;

    // This comes before lstat, so a star is treated as a wildcard even if a file with that literal
    // name exists.
    if (std::strchr(operand, '*'))
        return RemovePattern(command, operand, force, recurse, bits);

    struct stat st;
    if (lstat(operand, &st) != 0) {
        // Something already gone is success, with or without "-f". ENOTDIR means a leading part of
        // the path is not a directory, so the operand cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) {
            if (bits)
                PutMsg(3, operand, EndMsg);
            return 0;
        }
        struct stat ignored;
        unsigned rc = PerformStat(operand, &ignored, 1);
        // If the second lookup succeeds where the first failed, 113 is returned, so the command
        // does not claim success without having erased anything.
        return rc ? static_cast<int>(rc) : 113;
    }
    // a link is erased as a link, whatever it points at
    if (!S_ISDIR(st.st_mode))
        return EraseFile(operand, force, bits);
    // Links have returned by now, so this sees real directories only, including spellings such as
    // "/usr/..".
    if (NamesRoot(operand))
        return Refuse(command, operand, "it is the root directory");
    if (recurse) {
        // The contents go first because a directory has to be empty before it can be removed. The
        // command's result is that of RemoveDirectory.
        EraseFiles(operand, "*", force, 1, bits);
        return RemoveDirectory(operand, force, bits);
    }
    // Without "-r" a directory still gets one erase attempt; when that fails, message 1605 is
    // given "-r" as an argument.
    if (EraseFile(operand, force, bits) != 0) {
        PutMsg(1605, command, operand, "-r", EndMsg);
        return 1605;
    }
    return 0;
}

extern "C" int cfg_rmdir(int argc, char **argv)
{
    const char *operand = argc >= 2 && argv ? argv[argc - 1] : nullptr;
    const char *command = argv && argv[0] ? argv[0] : "cfg_rmdir";
    int force = CheckArgs(argc, argv, "-f");
    int verbose = CheckArgs(argc, argv, "-v");
    // "-r" is turned down before anything is removed. The echoed line has a fixed flag order: "-f
    // -r -v d" is shown as "cfg_rmdir -v -f -r d" when that is the command name.
    if (CheckArgs(argc, argv, "-r")) {
        std::string line =
            std::string(command) + (verbose ? " -v" : "") + (force ? " -f" : "") + " -r " + (operand ? operand : "");
        PutMsg(79, line.c_str(), EndMsg);
        PutMsg(1601, "-r", command, EndMsg);
        return 1601;
    }
    return RemoveDirectory(operand, force, verbose);
}

extern "C" int cfg_mkdir(const char *path, int report) { return CreateDirectory(path, report); }

extern "C" int cfg_rename(const char *src, const char *dst, int report)
{
    if (!src || !*src || !dst || !*dst)
        return 3;
    struct stat st;
    // lstat lets a link with a missing target be renamed too.
    if (lstat(src, &st) != 0) {
        PutMsg(106, src, dst, EndMsg);
        PrintLogMsg(3, 3, src, EndMsg);
        return 3;
    }
    int rc = rename(src, dst);
    if (rc != 0) {
        // errno is saved first, since the PutMsg call before its use may change it.
        int err = errno;
        PutMsg(106, src, dst, EndMsg);
        PutMsg(113, FormatText("rename(%s, %s)", src, dst).c_str(), rc, err, EndMsg);
        return rc;
    }
    if (report)
        PutMsg(105, src, dst, EndMsg);
    return 0;
}

extern "C" int cfg_copy(const char *src, const char *dst, int report)
{
    if (!src || !*src || !dst || !*dst)
        return 3;
    std::string target = dst;
    struct stat st;
    // stat follows links, so a link to a directory counts as one and the file goes inside it. When
    // dst does not exist, it is taken as the name of the new file.
    if (stat(dst, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (target.back() != '/')
            target += '/';
        target += GetFilename(src);
    }
    return static_cast<int>(CopyFile(src, target.c_str(), report));
}

extern "C" int cfg_chmod(const char *path, unsigned mode, int report)
{
    if (!path || !*path)
        return 3;
    std::string octal = FormatText("%o", mode);
    // Only the nine permission bits are accepted: 01777 is formatted as "1777" and refused with
    // 1603 before the file is touched.
    if (mode > 0777) {
        PutMsg(1603, octal.c_str(), path, "777", EndMsg);
        return 1603;
    }
    unsigned rc = ChangeFilePermissions(path, static_cast<mode_t>(mode), 1);
    if (rc != 0) {
        PutMsg(77, octal.c_str(), path, EndMsg);
        if (rc == 3)
            PrintLogMsg(3, 3, path, EndMsg);
        return static_cast<int>(rc);
    }
    if (report)
        PutMsg(76, octal.c_str(), path, EndMsg);
    return 0;
}

extern "C" int cfg_link(int argc, char **argv)
{
    if (argc < 3 || !argv)
        return 3;
    // The two paths are read from fixed positions, so flags have to follow them, as in "src dst -s
    // -f". The argc test above guarantees both positions.
    return static_cast<int>(PerformLink(argv[1], argv[2], CheckArgs(argc, argv, "-s"), CheckArgs(argc, argv, "-f"),
                                        CheckArgs(argc, argv, "-v")));
}

extern "C" int cfg_sleep(int seconds)
{
    // A negative value must not reach the cast: -1 would become 4294967295 seconds where unsigned
    // has 32 bits.
    if (seconds > 0)
        PerformSleep(static_cast<unsigned>(seconds));
    return 0;
}
