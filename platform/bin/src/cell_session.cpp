// The cell login that celllogon keeps for later commands: saving, adopting and forgetting it.
#include "cell_session.h"

#include <common/file_writer.h>
#include <dce/dce_paths.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cell_session {

// Keeps the name of a login's credential cache in one small file per real user id. save writes it,
// saved reads it back, adopt exports it as KRB5CCNAME and forget unlinks it.
std::string session_file()
{
    return std::string(dcelocal_path) + "/var/security/creds/celllogon." + std::to_string(getuid());
}

std::string saved()
{
    int fd = open(session_file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat st;
    std::string text;
    // The checks use the open descriptor, so the file examined is the file read. The size limit
    // keeps the content within buf.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_size < 4096) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.assign(buf, static_cast<size_t>(n));
    }
    close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool save(const std::string &ccname)
{
    std::string path = session_file();
    // The result is ignored because the directory may already exist; if it cannot be made,
    // replace_file fails and save returns false.
    mkdir(dcehost::directory_of(path).c_str(), 0700);
    dcehost::FileWriteOptions opts; // mode 0600, a link at the name is replaced, not followed
    return dcehost::replace_file(path, ccname + "\n", opts) == 0;
}

void forget() { unlink(session_file().c_str()); }

void adopt()
{
    const char *own = std::getenv("KRB5CCNAME");
    if (own && *own)
        return;
    std::string s = saved();
    if (!s.empty())
        setenv("KRB5CCNAME", s.c_str(), 1);
}

} // namespace cell_session
