// Credential files of login contexts under var/security/creds: the main file names the
// principal, the cell and the generation (the login's secret); .data holds certification
// and expiry; .nc and .data.db are the companions handed to the user with the others.
// The files claim a login; its row in the store (login_proof.cpp) proves it.
#include "sec/login_context.h"

#include <cell/store.h>

#include <common/file_writer.h>
#include <common/write_all.h>
#include <dce/dce_clock.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dce_login {

namespace {

// A credential directory only this process's user or root can write to.
bool trusted_dir(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && !(st.st_mode & 022) && (st.st_uid == geteuid() || st.st_uid == 0);
}

// The credential directory, made when missing; refused when another user or group
// could write to it, or when it is not a plain directory.
bool safe_creds_dir(std::string &dir)
{
    dir = creds_dir();
    std::string var = cell::dcelocal() + "/var";
    for (const std::string &d : {var, var + "/security", dir})
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && trusted_dir(st);
}

std::string random_hex(size_t bytes)
{
    unsigned char raw[16];
    if (bytes > sizeof raw || getrandom(raw, bytes, 0) != static_cast<ssize_t>(bytes))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[raw[i] >> 4];
        out += digits[raw[i] & 15];
    }
    return out;
}

bool write_new(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = dcehost::write_all(fd, text) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

bool read_file(const std::string &path, std::string &out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

std::string state_text(const sec_login_context &c)
{
    return std::string(c.certified ? "certified\n" : "validated\n") + std::to_string(c.expiration) + "\n";
}

// Splits "a\nb\n..." into its lines; false unless there are exactly n.
bool lines(const std::string &text, size_t n, std::vector<std::string> &out)
{
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out.size() == n;
}

} // namespace

std::string creds_dir() { return cell::dcelocal() + "/var/security/creds"; }

std::string cred_path(unsigned32 pag)
{
    char name[32];
    std::snprintf(name, sizeof name, "/dcecred_%08x", pag);
    return creds_dir() + name;
}

bool make_creds(sec_login_context &c)
{
    std::string dir;
    if (!safe_creds_dir(dir))
        return false;
    c.generation = random_hex(16);
    for (int attempt = 0; attempt < 16 && !c.generation.empty(); ++attempt) {
        std::string pag = random_hex(4);
        if (pag.empty())
            return false;
        unsigned32 n = static_cast<unsigned32>(std::stoul(pag, nullptr, 16));
        if (n == 0)
            continue;
        std::string path = cred_path(n);
        if (!write_new(path, c.principal + "\n" + c.cell + "\n" + c.generation + "\n"))
            continue;
        c.pag = n;
        bool ok = write_new(path + ".data", state_text(c)) && write_new(path + ".nc", "") &&
                  write_new(path + ".data.db", "") && record_login(c);
        if (!ok) {
            remove_creds(n);
            c.pag = 0;
            return false;
        }
        return true;
    }
    return false;
}

bool write_state(const sec_login_context &c)
{
    std::string dir;
    if (!safe_creds_dir(dir))
        return false;
    // files handed to the login's user (chown_creds) stay theirs
    std::string data = cred_path(c.pag) + ".data";
    struct stat old {};
    if (lstat(data.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return false;
    // the store first: a server believes what the files claim only as far as it agrees
    if (!update_login(c))
        return false;
    std::string text = state_text(c);
    dcehost::FileWriteOptions o;
    o.mode = 0600;
    o.uid = old.st_uid;
    o.gid = old.st_gid;
    return dcehost::replace_file(data, text, o) == 0;
}

void remove_creds(unsigned32 pag)
{
    forget_login(pag);
    int dir = open_creds_dir();
    if (dir >= 0) {
        remove_creds_at(dir, pag);
        ::close(dir);
    }
}

int open_creds_dir()
{
    int fd = ::open(creds_dir().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !trusted_dir(st))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void remove_creds_at(int dir, unsigned32 pag)
{
    // by name within the directory opened: a link in place of a file is removed itself,
    // never what it names
    char name[32];
    for (const char *suffix : companions) {
        std::snprintf(name, sizeof name, "dcecred_%08x%s", pag, suffix);
        unlinkat(dir, name, 0);
    }
}

bool creds_exist(unsigned32 pag)
{
    struct stat st {};
    return lstat(cred_path(pag).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

sec_login_context *context_from_files(const std::string &path, const std::string &generation)
{
    // only a credential file of this installation, named as logins name them
    std::string dir = creds_dir();
    unsigned pag = 0;
    char tail = 0;
    if (path.size() != dir.size() + 17 || path.compare(0, dir.size(), dir) != 0 ||
        std::sscanf(path.c_str() + dir.size(), "/dcecred_%8x%c", &pag, &tail) != 1 || pag == 0 ||
        path != cred_path(pag))
        return nullptr;
    std::string content, data;
    std::vector<std::string> id, state;
    if (!read_file(path, content) || !read_file(path + ".data", data) || !lines(content, 3, id) ||
        !lines(data, 2, state) || id[2].empty() || (!generation.empty() && !same_secret(id[2], generation)))
        return nullptr;
    if (state[0] != "validated" && state[0] != "certified")
        return nullptr;
    char *end = nullptr;
    long long expiration = std::strtoll(state[1].c_str(), &end, 10);
    if (state[1].empty() || *end != '\0')
        return nullptr;
    auto *c = new sec_login_context{id[0], id[1]};
    c->pag = pag;
    c->generation = id[2];
    c->certified = state[0] == "certified";
    c->expiration = expiration;
    return c;
}

bool expired(const sec_login_context &c) { return dce_clock_time() >= c.expiration; }

bool runs_as_installation_owner()
{
    struct stat st;
    return ::stat(cell::default_path().c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool usable(const sec_login_context *c, error_status_t *status, bool allow_expired)
{
    if (!c) {
        *status = sec_login_s_context_invalid;
        return false;
    }
    if (c->pag == 0) {
        *status = sec_login_s_not_validated;
        return false;
    }
    if (!creds_exist(c->pag)) {
        *status = sec_login_s_context_invalid;
        return false;
    }
    if (!allow_expired && expired(*c)) {
        *status = rpc_s_auth_tkt_expired;
        return false;
    }
    *status = error_status_ok;
    return true;
}

} // namespace dce_login
