// Cell configuration of the local host, read from dce_cf.db.
#include <dce/dce_cf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string db_path()
{
    const char *local = std::getenv("DCELOCAL");
    std::string dir = local ? local : "/opt/dcelocal";
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + "dce_cf.db";
}

char *dup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The file's text, read again only when it may have changed: a cached text is used while
// the file keeps its inode, size and times, and only when those times lie well before
// the moment it was read (a change within the file system's time granularity of the
// read would not move them).
bool file_text(const std::string &path, std::string &out)
{
    struct cached {
        std::mutex m;
        std::string path, text;
        struct stat st {};
        bool trusted = false;
    };
    static cached *c = new cached; // lives until exit: threads may ask then
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::lock_guard<std::mutex> g(c->m);
    auto same = [](const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    if (c->trusted && c->path == path && c->st.st_dev == st.st_dev && c->st.st_ino == st.st_ino &&
        c->st.st_size == st.st_size && same(c->st.st_mtim, st.st_mtim) && same(c->st.st_ctim, st.st_ctim)) {
        out = c->text;
        return true;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    struct stat after {};
    bool ok = n == 0 && fstat(fd, &after) == 0;
    close(fd);
    if (!ok)
        return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    c->path = path;
    c->text = text;
    c->st = after;
    c->trusted = after.st_mtim.tv_sec + 2 < now.tv_sec && after.st_ctim.tv_sec + 2 < now.tv_sec;
    out = std::move(text);
    return true;
}

// A key's line starts with the key word followed by one blank or tab; the
// value is the rest of the line. The first such line counts.
void find(const char *key, char **value, unsigned32 *status)
{
    *value = nullptr;
    if (!key || !*key) {
        *status = dce_cf_e_no_match;
        return;
    }
    std::string text;
    if (!file_text(db_path(), text)) {
        *status = dce_cf_e_file_open;
        return;
    }
    size_t klen = std::strlen(key);
    *status = dce_cf_e_no_match;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.size() <= klen || line.compare(0, klen, key) != 0 || (line[klen] != ' ' && line[klen] != '\t'))
            continue;
        std::string v(line.substr(klen + 1));
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.pop_back();
        *value = dup(v);
        *status = *value ? dce_cf_st_ok : dce_cf_e_no_mem;
        break;
    }
}

} // namespace

extern "C" {

char *dce_cf_db_path(void) { return dup(db_path()); }

void dce_cf_find_name_by_key(const char *key, char **value, unsigned32 *status) { find(key, value, status); }

void dce_cf_get_cell_name(char **cellname, unsigned32 *status) { find("cellname", cellname, status); }

void dce_cf_get_host_name(char **hostname, unsigned32 *status) { find("hostname", hostname, status); }

void dce_cf_profile_entry_from_host(const char *hostname, char **profile_name, unsigned32 *status)
{
    *profile_name = nullptr;
    std::string host;
    if (hostname) {
        host = hostname;
        if (host.rfind("hosts/", 0) != 0)
            host = "hosts/" + host;
    } else {
        char *local = nullptr;
        find("hostname", &local, status);
        if (!local)
            return;
        host = local;
        std::free(local);
    }
    *profile_name = dup(host + "/profile");
    *status = *profile_name ? dce_cf_st_ok : dce_cf_e_no_mem;
}

} // extern "C"
