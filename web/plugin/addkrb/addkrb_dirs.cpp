// The CGI directory setting of skyhold_addkrb.
#include "addkrb_dirs.h"

#include "addkrb_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace addkrb {

namespace {

// More than any list of directories needs; a longer file is not read at all.
constexpr std::size_t kMaxSetting = 64 * 1024;

std::string trimmed(const std::string &s)
{
    std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

bool parse_cgi_dirs(const std::string &text, std::vector<std::string> &dirs, std::string &bad)
{
    dirs.clear();
    std::vector<std::string> names;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = trimmed(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.find('\0') != std::string::npos || !plain_names(line, names)) {
            bad = line;
            dirs.clear();
            return false;
        }
        dirs.push_back(line);
    }
    return true;
}

const char *cgi_dirs_refusal(const std::string &file, const std::string &fallback, std::vector<std::string> &dirs,
                             std::string &detail)
{
    dirs.clear();
    std::vector<std::string> names;
    if (!plain_names(file, names)) {
        detail = file;
        return "the CGI directory setting is not named by an absolute path of plain names";
    }
    Walk walk = walk_from_root(names, names.size() - 1);
    detail = walk.at;
    switch (walk.fault) {
    case Fault::none:
        break;
    case Fault::missing:
        dirs.push_back(fallback);
        return nullptr;
    case Fault::not_a_directory:
        return "a directory on the way to the CGI directory setting is a link or not a directory";
    case Fault::others_may_write:
        return "a directory on the way to the CGI directory setting is not root's or may be changed by others";
    }
    detail = file;
    // never through a FIFO: a reader would wait there for whoever opens the other end
    Fd fd(::openat(walk.dir.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) {
        dirs.push_back(fallback);
        return nullptr;
    }
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the CGI directory setting is a link or not a regular file";
    // with an access list the group bits are its mask: an entry that lets the web
    // server's user (or anyone) write shows there
    if (st.st_uid != 0 || (st.st_mode & 07777 & ~static_cast<mode_t>(0644)) != 0)
        return "the CGI directory setting is not root's or is open beyond mode 0644";
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && text.size() <= kMaxSetting)
        text.append(buf, static_cast<std::size_t>(n));
    if (n < 0)
        return "the CGI directory setting cannot be read";
    if (text.size() > kMaxSetting)
        return "the CGI directory setting is too long";
    if (!parse_cgi_dirs(text, dirs, detail))
        return "the CGI directory setting has a line that is not an absolute path of plain names";
    return nullptr;
}

} // namespace addkrb
