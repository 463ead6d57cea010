// Login contexts: password validation against the registry, credential files under
// var/security/creds, export and import between processes.
#include "sec/rgy_site.h"

#include <cell/registry.h>
#include <dce/rpc_fault.h>
#include <dce/sec_login.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

struct sec_login_context {
    std::string principal;
    std::string cell;
    unsigned32 pag = 0;          // names the credential files; 0 until validated
    std::string generation;      // proves an exported reference is to these files
    bool certified = false;
};

namespace {

std::string creds_dir()
{
    return cell::dcelocal() + "/var/security/creds";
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
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & 022) &&
           (st.st_uid == geteuid() || st.st_uid == 0);
}

std::string cred_path(const std::string &dir, unsigned32 pag)
{
    char name[32];
    std::snprintf(name, sizeof name, "/dcecred_%08x", pag);
    return dir + name;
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
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

// The credential files: the main file names the principal and the generation; the
// companion holds the context's own data.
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
        std::string path = cred_path(dir, n);
        if (!write_new(path, c.principal + "\n" + c.cell + "\n" + c.generation + "\n"))
            continue;
        if (!write_new(path + ".data", c.certified ? "certified\n" : "validated\n")) {
            unlink(path.c_str());
            return false;
        }
        c.pag = n;
        return true;
    }
    return false;
}

bool read_file(const std::string &path, std::string &out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0)
        return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

// The principal's name within the local cell, or "" for another cell.
std::string local_principal(const std::string &name, const std::string &cell)
{
    if (name.rfind("/.:/", 0) == 0)
        return name.substr(4);
    if (name.rfind(cell + "/", 0) == 0)
        return name.substr(cell.size() + 1);
    if (name.rfind("/", 0) == 0)
        return "";
    return name;
}

} // namespace

extern "C" {

boolean32 sec_login_setup_identity(unsigned_char_p_t principal, sec_login_flags_t,
                                   sec_login_handle_t *login_context, error_status_t *status)
{
    *login_context = nullptr;
    if (dce_fault_check("sec_login_setup_identity", status))
        return 0;
    sec_rgy_handle_t site;
    sec_rgy_site_open(nullptr, &site, status);
    if (*status != error_status_ok)
        return 0;
    std::string name = local_principal(principal ? reinterpret_cast<const char *>(principal) : "", site->cell);
    cell::AccountRow a;
    std::string err;
    bool found = !name.empty() && cell::account_by_name(*site->store, name, a, err);
    std::string cell = site->cell;
    error_status_t ignored;
    sec_rgy_site_close(site, &ignored);
    if (!found) {
        *status = err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
        return 0;
    }
    *login_context = new sec_login_context{name, cell};
    *status = error_status_ok;
    return 1;
}

boolean32 sec_login_validate_identity(sec_login_handle_t c, sec_passwd_rec_t *passwd, boolean32 *reset_passwd,
                                      sec_login_auth_src_t *auth_src, error_status_t *status)
{
    if (reset_passwd)
        *reset_passwd = 0;
    if (dce_fault_check("sec_login_validate_identity", status))
        return 0;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return 0;
    }
    if (!passwd || passwd->key.key_type != sec_passwd_plain || !passwd->key.tagged_union.plain) {
        *status = sec_rgy_passwd_invalid;
        return 0;
    }
    sec_rgy_handle_t site;
    sec_rgy_site_open(nullptr, &site, status);
    if (*status != error_status_ok)
        return 0;
    cell::AccountRow a;
    std::string err;
    bool found = cell::account_by_name(*site->store, c->principal, a, err);
    error_status_t ignored;
    sec_rgy_site_close(site, &ignored);
    if (!found) {
        *status = err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
        return 0;
    }
    if (!cell::password_matches(a.password, reinterpret_cast<const char *>(passwd->key.tagged_union.plain))) {
        *status = sec_rgy_passwd_invalid;
        return 0;
    }
    if (a.expires != 0 && std::time(nullptr) >= a.expires) {
        *status = sec_login_s_acct_expired;
        return 0;
    }
    if (c->pag == 0 && !make_creds(*c)) {
        *status = sec_login_s_context_invalid;
        return 0;
    }
    if (reset_passwd)
        *reset_passwd = a.must_change;
    if (auth_src)
        *auth_src = sec_login_auth_src_network;
    *status = error_status_ok;
    return 1;
}

boolean32 sec_login_certify_identity(sec_login_handle_t c, error_status_t *status)
{
    if (dce_fault_check("sec_login_certify_identity", status))
        return 0;
    if (!c || c->pag == 0) {
        *status = c ? sec_login_s_not_validated : sec_login_s_context_invalid;
        return 0;
    }
    if (geteuid() != 0) {
        *status = sec_login_s_privileged;
        return 0;
    }
    c->certified = true;
    std::string data = cred_path(creds_dir(), c->pag) + ".data";
    unlink(data.c_str());
    if (!write_new(data, "certified\n")) {
        *status = sec_login_s_context_invalid;
        return 0;
    }
    *status = error_status_ok;
    return 1;
}

void sec_login_export_context(sec_login_handle_t c, unsigned32 buf_len, idl_byte buf[], unsigned32 *len_used,
                              unsigned32 *len_needed, error_status_t *status)
{
    *len_used = 0;
    *len_needed = 0;
    if (dce_fault_check("sec_login_export_context", status))
        return;
    if (!c || c->pag == 0) {
        *status = c ? sec_login_s_not_validated : sec_login_s_context_invalid;
        return;
    }
    std::string text = "FILE:" + cred_path(creds_dir(), c->pag);
    text += '\0';
    text += c->generation;
    text += '\0';
    *len_needed = static_cast<unsigned32>(text.size());
    if (!buf || buf_len < text.size()) {
        *status = sec_login_s_buffer_too_small;
        return;
    }
    std::memcpy(buf, text.data(), text.size());
    *len_used = static_cast<unsigned32>(text.size());
    *status = error_status_ok;
}

void sec_login_import_context(unsigned32 buf_len, idl_byte buf[], sec_login_handle_t *login_context,
                              error_status_t *status)
{
    *login_context = nullptr;
    if (dce_fault_check("sec_login_import_context", status))
        return;
    *status = sec_login_s_context_invalid;
    if (!buf)
        return;
    std::string text(reinterpret_cast<const char *>(buf), buf_len);
    size_t end = text.find('\0');
    if (end == std::string::npos || text.compare(0, 5, "FILE:") != 0)
        return;
    std::string path = text.substr(5, end - 5);
    size_t gen_end = text.find('\0', end + 1);
    if (gen_end == std::string::npos)
        return;
    std::string generation = text.substr(end + 1, gen_end - end - 1);
    // only a credential file of this installation, named as the login names them
    std::string dir = creds_dir();
    unsigned pag = 0;
    char tail = 0;
    if (path.size() != dir.size() + 17 || path.compare(0, dir.size(), dir) != 0 ||
        std::sscanf(path.c_str() + dir.size(), "/dcecred_%8x%c", &pag, &tail) != 1 || pag == 0 ||
        path != cred_path(dir, pag))
        return;
    std::string content, data;
    if (!read_file(path, content) || !read_file(path + ".data", data))
        return;
    size_t a = content.find('\n'), b = a == std::string::npos ? a : content.find('\n', a + 1);
    if (b == std::string::npos || generation.empty() || content.compare(b + 1, std::string::npos, generation + "\n") != 0)
        return;
    auto *c = new sec_login_context{content.substr(0, a), content.substr(a + 1, b - a - 1)};
    c->pag = pag;
    c->generation = generation;
    c->certified = data == "certified\n";
    *login_context = c;
    *status = error_status_ok;
}

void sec_login_purge_context(sec_login_handle_t *login_context, error_status_t *status)
{
    sec_login_context *c = login_context ? *login_context : nullptr;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    if (c->pag != 0) {
        std::string path = cred_path(creds_dir(), c->pag);
        unlink(path.c_str());
        unlink((path + ".data").c_str());
    }
    delete c;
    *login_context = nullptr;
    *status = error_status_ok;
}

void sec_login_release_context(sec_login_handle_t *login_context, error_status_t *status)
{
    sec_login_context *c = login_context ? *login_context : nullptr;
    if (!c) {
        *status = sec_login_s_context_invalid;
        return;
    }
    delete c;
    *login_context = nullptr;
    *status = error_status_ok;
}

} // extern "C"
