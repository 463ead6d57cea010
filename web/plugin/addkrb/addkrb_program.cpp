// The program check of skyhold_addkrb: every element is opened below the one before it
// without following links and judged by what the kernel says about the opened object.
#include "addkrb_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace addkrb {

namespace {

// Owned by root or the target, changeable by nobody else.
bool only_theirs(const struct stat &st, uid_t target)
{
    return (st.st_uid == 0 || st.st_uid == target) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

const char *program_refusal(const std::string &cgi_dir, const std::string &program, uid_t target)
{
    if (cgi_dir.empty() || cgi_dir[0] != '/' || program.size() <= cgi_dir.size() + 1 ||
        program.compare(0, cgi_dir.size(), cgi_dir) != 0 || program[cgi_dir.size()] != '/')
        return "the program is not in the CGI directory";
    std::vector<std::string> names;
    std::string rest = program.substr(cgi_dir.size() + 1);
    for (std::size_t at = 0;;) {
        std::size_t slash = rest.find('/', at);
        std::string name = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == "..")
            return "the program's path has an empty, '.' or '..' element";
        names.push_back(name);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    Fd dir;
    dir.fd = ::open(cgi_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0)
        return "the CGI directory cannot be opened";
    if (!only_theirs(st, target))
        return "the CGI directory may be changed by others";
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        Fd next;
        next.fd = ::openat(dir.fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next.fd < 0 || ::fstat(next.fd, &st) != 0)
            return "a directory on the program's path is missing or a link";
        if (!only_theirs(st, target))
            return "a directory on the program's path may be changed by others";
        std::swap(dir.fd, next.fd);
    }
    Fd file;
    file.fd = ::openat(dir.fd, names.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "the program is missing, a link or not a regular file";
    if (!only_theirs(st, target))
        return "the program is not owned by root or the user, or may be changed by others";
    return nullptr;
}

} // namespace addkrb
