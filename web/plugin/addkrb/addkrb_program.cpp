// The program check of skyhold_addkrb.
#include "addkrb_program.h"

#include <fcntl.h>
#include <unistd.h>

namespace addkrb {

// Decides whether a program may run as the target user, first on the text of its path, then on the
// opened directories and file. The text check picks the CGI directory, whose depth marks where the
// walk's ownership rule changes from root alone to root or target. The descriptors reach the
// caller only when every check has passed; a refusal leaves checked as it was.
const char *program_refusal(const std::vector<std::string> &cgi_dirs, const std::string &program, uid_t target,
                            CheckedProgram &checked, std::string &detail)
{
    detail = program;
    // The '/' after the prefix keeps /srv/cgi from claiming /srv/cgi-old/run, and the size test
    // demands something after that '/'.
    const std::string *cgi_dir = nullptr;
    for (const std::string &d : cgi_dirs)
        if (program.size() > d.size() + 1 && program.compare(0, d.size(), d) == 0 && program[d.size()] == '/' &&
            (!cgi_dir || d.size() > cgi_dir->size()))
            cgi_dir = &d;
    if (!cgi_dir)
        return "the program is not in a CGI directory";
    std::vector<std::string> dir_names, names;
    if (!plain_names(*cgi_dir, dir_names)) {
        detail = *cgi_dir;
        return "the CGI directory is not an absolute path of plain names";
    }
    if (!plain_names(program, names))
        return "the program's path has an empty, '.' or '..' element";

    Walk walk = walk_from_root(names, dir_names.size());
    if (walk.fault == Fault::missing || walk.fault == Fault::not_a_directory) {
        detail = walk.at;
        return "a directory from / to the CGI directory is missing, a link or not a directory";
    }
    if (walk.fault == Fault::others_may_write) {
        detail = walk.at;
        return "a directory from / to the CGI directory is not root's or may be changed by others";
    }
    // For /srv/cgi and /srv/cgi/x/run, names 0 and 1 had to be root's; here x may be the target's
    // too, and run is left for the file check.
    walk_on(walk, names, dir_names.size(), names.size() - 1, target);
    if (walk.fault == Fault::missing || walk.fault == Fault::not_a_directory)
        return "a directory on the program's path is missing or a link";
    if (walk.fault == Fault::others_may_write)
        return "a directory on the program's path may be changed by others";

    // O_PATH with O_NOFOLLOW opens a link itself, which the regular file test then turns away.
    Fd file(::openat(walk.dir.get(), names.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the program is missing, a link or not a regular file";
    if (!held_by(st, target))
        return "the program is not owned by root or the user, or may be changed by others";
    checked.dir = std::move(walk.dir);
    checked.file = std::move(file);
    return nullptr;
}

} // namespace addkrb
