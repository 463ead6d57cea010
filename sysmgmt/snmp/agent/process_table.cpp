// The host's process table read from /proc, and finding a server's process in it.
#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// At most this much of a command line is looked at, as ps shows a line.
constexpr std::size_t kMaxCommand = 1022;

std::string read_small(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[1024];
    ssize_t n;
    // buf holds more than the limit, so the size is tested only between reads and the excess is
    // cut afterwards. A file that cannot be opened gives an empty text, as one without content
    // does.
    while (out.size() < kMaxCommand && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (out.size() > kMaxCommand)
        out.resize(kMaxCommand);
    return out;
}

// The "Uid:" line of the process's status: real, effective, saved and file-system ids.
uid_t process_user(const std::string &base)
{
    std::string status;
    int fd = open((base + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kNoUser;
    char buf[4096];
    ssize_t n;
    while (status.size() < 16384 && (n = read(fd, buf, sizeof buf)) > 0)
        status.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // The newline in front ties the match to the start of a line, and 5 is the length of the
    // pattern with it. From "Uid: 1000 0 0 0" real is 1000 and effective 0, so the result is
    // kNoUser.
    std::size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return kNoUser;
    char *end = nullptr;
    unsigned long real = std::strtoul(status.c_str() + at + 5, &end, 10);
    unsigned long effective = std::strtoul(end, nullptr, 10);
    return real == effective ? static_cast<uid_t>(real) : kNoUser;
}

} // namespace

bool runs_as_server(const ProcessLine &line, uid_t configured)
{
    // A process whose user is unknown carries kNoUser as well, so without the test of configured
    // it would match when no user is configured.
    return line.user == 0 || (configured != kNoUser && line.user == configured);
}

std::vector<ProcessLine> list_processes(const char *proc_root)
{
    std::vector<ProcessLine> lines;
    DIR *d = opendir(proc_root);
    if (d == nullptr)
        return lines;
    while (dirent *ent = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(ent->d_name, &end, 10);
        // Only names that are wholly a positive number are processes; "self" and "12a" are
        // skipped.
        if (pid <= 0 || end == ent->d_name || *end != '\0')
            continue;
        std::string base = std::string(proc_root) + "/" + ent->d_name;
        std::string cmd = read_small(base + "/cmdline");
        // Arguments end in NUL bytes, so the trailing ones are dropped before the rest become
        // blanks. Otherwise a command could end in a blank, and find_process_pid, which looks for
        // a blank after the name, would take a last word for a complete one.
        while (!cmd.empty() && cmd.back() == '\0')
            cmd.pop_back();
        for (char &c : cmd)
            if (c == '\0' || c == '\n')
                c = ' ';
        if (cmd.empty()) {
            std::string comm = read_small(base + "/comm");
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            if (comm.empty())
                continue; // ended meanwhile
            cmd = "[" + comm + "]";
        }
        uid_t user = process_user(base);
        lines.push_back({static_cast<pid_t>(pid), cmd, user});
    }
    closedir(d);
    return lines;
}

// With name and agent_name both "cellmibd", process 10 "cellmibd -a" followed by process 20
// "cellmibd -a" gives 20: the first sets agent to 10 and found to 0, the second differs from agent
// and is returned at once. Process 10 alone gives 0.
pid_t find_process_pid(const std::vector<ProcessLine> &lines, const std::string &name, uid_t configured,
                       const std::string &agent_name)
{
    pid_t found = 0;
    pid_t agent = 0;
    if (name.empty())
        return 0;
    for (const ProcessLine &l : lines) {
        if (l.command.find("grep") != std::string::npos || !runs_as_server(l, configured))
            continue;
        std::size_t at = l.command.find(name);
        if (at == std::string::npos)
            continue;
        std::size_t blank = l.command.find(' ', at);
        // a word at the end of the line is not the agent's name: a listing line keeps
        // its line end there
        bool is_agent = blank != std::string::npos && l.command.compare(at, blank - at, agent_name) == 0;
        if (!is_agent) {
            found = l.pid;
            continue;
        }
        if (agent == 0) {
            agent = l.pid;
            found = 0;
        } else if (l.pid != agent) {
            return l.pid;
        } else {
            found = 0;
        }
    }
    return found;
}
