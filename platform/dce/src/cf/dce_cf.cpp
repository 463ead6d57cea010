#include <dce/dce_cf.h>

#include <cstdio>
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

// A key's line starts with the key word followed by one blank or tab; the
// value is the rest of the line. The first such line counts.
void find(const char *key, char **value, unsigned32 *status)
{
    *value = nullptr;
    if (!key || !*key) {
        *status = dce_cf_e_no_match;
        return;
    }
    FILE *f = std::fopen(db_path().c_str(), "re");
    if (!f) {
        *status = dce_cf_e_file_open;
        return;
    }
    size_t klen = std::strlen(key);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    *status = dce_cf_e_no_match;
    while ((n = getline(&line, &cap, f)) >= 0) {
        if (static_cast<size_t>(n) <= klen || std::strncmp(line, key, klen) != 0 ||
            (line[klen] != ' ' && line[klen] != '\t'))
            continue;
        std::string v(line + klen + 1, static_cast<size_t>(n) - klen - 1);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.pop_back();
        *value = dup(v);
        *status = *value ? dce_cf_st_ok : dce_cf_e_no_mem;
        break;
    }
    std::free(line);
    std::fclose(f);
}

}  // namespace

extern "C" {

char *dce_cf_db_path(void)
{
    return dup(db_path());
}

void dce_cf_find_name_by_key(const char *key, char **value, unsigned32 *status)
{
    find(key, value, status);
}

void dce_cf_get_cell_name(char **cellname, unsigned32 *status)
{
    find("cellname", cellname, status);
}

void dce_cf_get_host_name(char **hostname, unsigned32 *status)
{
    find("hostname", hostname, status);
}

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

}  // extern "C"
