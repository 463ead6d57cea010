// Handing the DFS operations to the outside program fssave, started without a shell.
#include "cmdline.h"
#include "handlers.h"
#include "messages.h"
#include "paths.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An executable regular file of that name in an absolute directory of PATH; relative
// and empty entries (the current directory) are never searched.
std::string find_in_path(const char *name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all = path;
    std::string::size_type start = 0;
    while (start <= all.size()) {
        std::string::size_type end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string dir = all.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string candidate = dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

int RunProgram(const char *name, const std::vector<std::string> &args, bool frame_on_stderr)
{
    FILE *frame = frame_on_stderr ? stderr : stdout;
    msgData md;
    std::fputs(md.GetMessage(bak_program_output, name), frame);
    std::fflush(frame);
    std::fflush(stderr);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int saved = errno;
    if (pid > 0) {
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        saved = errno;
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    std::fputs(md.GetMessage(bak_program_end, name), frame);
    std::fflush(frame);
    if (status != 0) {
        std::string line;
        for (const auto &a : args)
            line += (line.empty() ? "" : " ") + a;
        std::fputs(md.GetMessage(bak_program_failed, name, status, saved), stderr);
        std::fputs(md.GetMessage(bak_program_command, name, line.c_str()), stderr);
        std::fflush(stderr);
    }
    return status;
}

int RunFssave(bool frame_on_stderr)
{
    std::string calling = cmdLine->getCallingPath();
    std::string found;
    for (const std::string &c : {calling + "fssave", std::string("/usr/bin/fssave"),
                                 std::string("/opt/dcelocal/bin/fssave")})
        if (CheckForFile(c.c_str())) {
            found = c;
            break;
        }
    if (found.empty())
        found = find_in_path("fssave");
    if (found.empty()) {
        msgData md;
        std::string dirs = calling.substr(0, calling.size() - 1) + ", /opt/dcelocal/bin";
        std::fputs(md.GetMessage(bak_program_not_found, "fssave", dirs.c_str(), "/usr/bin"), stderr);
        return static_cast<int>(bak_program_not_found);
    }
    return RunProgram("fssave", cmdLine->createCmdLine(found), frame_on_stderr);
}
