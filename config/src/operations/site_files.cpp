// Writing the security site file and the Kerberos configuration.
#include "cellconf/host_info.h"
#include "cellconf/messages.h"
#include "cellconf/records.h"
#include "cellconf/security_sites.h"
#include "common/file_writer.h"
#include "text/format_text.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kSiteFileMode = 0644;
constexpr size_t kSiteNameSize = 256;
constexpr size_t kSiteAddressSize = 16;

// The whole file; false when it cannot be read (errno tells why).
bool ReadWhole(const std::string &path, std::string *text, struct stat *st)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode);
    char buf[8192];
    for (ssize_t n; ok && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// The current contents become `backup`, then `text` replaces `path` by one rename of
// `fresh`: at every moment `path` holds the old or the new contents. The backup lasts only
// for the swap and is removed after it, whatever its outcome. The current file (when
// there is one) was read into `current`.
unsigned Swap(const std::string &path, const std::string &fresh, const std::string &backup, const std::string &text,
              const std::string *current, const struct stat &current_st)
{
    if (current) {
        dcehost::FileWriteOptions copy;
        copy.mode = current_st.st_mode & 07777;
        if (geteuid() == 0) {
            copy.uid = current_st.st_uid;
            copy.gid = current_st.st_gid;
        }
        if (dcehost::replace_file(backup, *current, copy) != 0) {
            PutMsg(1436, path.c_str(), EndMsg);
            return 1436;
        }
    }
    unlink(fresh.c_str()); // a new file left by an interrupted run
    dcehost::FileWriteOptions options;
    options.mode = kSiteFileMode;
    options.keep_mode = true;
    options.keep_owner = true;
    options.temp_path = fresh;
    dcehost::FileWriter writer;
    if (writer.open(path, options) != 0) {
        PutMsg(2, fresh.c_str(), EndMsg);
        return 2;
    }
    if (writer.write(text) != 0) {
        writer.abort();
        PutMsg(5, fresh.c_str(), EndMsg);
        return 5;
    }
    if (writer.commit() != 0) {
        if (std::strcmp(writer.failed_step(), "rename") == 0) {
            PutMsg(1437, fresh.c_str(), path.c_str(), EndMsg);
            return 1437;
        }
        PutMsg(5, fresh.c_str(), EndMsg);
        return 5;
    }
    return 0;
}

unsigned Replace(const std::string &path, const std::string &fresh, const std::string &backup, const std::string &text,
                 const std::string *current, const struct stat &current_st)
{
    unsigned rc = Swap(path, fresh, backup, text, current, current_st);
    if (current != nullptr && rc != 1436)
        unlink(backup.c_str());
    return rc;
}

// The address of an IP binding: after the first ':' up to the next '[' or ']'.
std::string AddressOf(const char *binding)
{
    const char *colon = std::strchr(binding, ':');
    if (!colon)
        return "";
    std::string rest = colon + 1;
    return rest.substr(0, rest.find_first_of("[]"));
}

// The first and second blank-separated words of a line.
void FirstWords(const std::string &line, std::string *first, std::string *second)
{
    const char *blanks = " \t\r\n";
    size_t a = line.find_first_not_of(blanks);
    size_t b = a == std::string::npos ? a : line.find_first_of(blanks, a);
    *first = a == std::string::npos ? "" : line.substr(a, b == std::string::npos ? b : b - a);
    size_t c = b == std::string::npos ? b : line.find_first_not_of(blanks, b);
    size_t d = c == std::string::npos ? c : line.find_first_of(blanks, c);
    *second = c == std::string::npos ? "" : line.substr(c, d == std::string::npos ? d : d - c);
}

// The master's host name from the first IP binding whose address resolves.
unsigned MasterHostName(SecBinding *list, std::string *name)
{
    unsigned last = 0;
    bool tried = false;
    for (SecBinding *p = list; p; p = p->next) {
        if (!p->binding || !std::strstr(p->binding, "_ip"))
            continue;
        tried = true;
        dce_host_data *host = AllocHostMem();
        if (!host)
            return 1;
        char host_name[kSiteNameSize] = "";
        char address[kSiteAddressSize] = "";
        std::snprintf(address, sizeof address, "%s", AddressOf(p->binding).c_str());
        last = get_ip_info(host, host_name, address);
        FreeHostMem(host);
        if (last == 0 && host_name[0]) {
            *name = host_name;
            return 0;
        }
        if (last == 0)
            last = 1438;
    }
    // without an IP binding there is no host to name: nothing is written
    PutMsg(1438, EndMsg);
    return tried ? last : 1438;
}

} // namespace

const char *KrbConfDirectory(void) { return "/krb5"; }

std::string KrbConfWithMaster(const std::string &current, const char *cell, const std::string &master, bool *replaced)
{
    std::string bare = cell ? cell : "";
    if (bare.rfind("/.../", 0) == 0)
        bare = bare.substr(5);
    // whole lines, however long: the cell's line names the master, others stay
    std::string text;
    *replaced = false;
    for (size_t at = 0; at < current.size();) {
        size_t end = current.find('\n', at);
        size_t next = end == std::string::npos ? current.size() : end + 1;
        std::string line = current.substr(at, next - at);
        std::string first, second;
        FirstWords(line, &first, &second);
        if (!bare.empty() && first == bare && !second.empty()) {
            text += bare + " " + master + "\n";
            *replaced = true;
        } else {
            text += line;
        }
        at = next;
    }
    return text;
}

unsigned rebuild_pe_site(SecBinding *list, const char *cell, const char *dcePath)
{
    if (!list) {
        PutMsg(1442, EndMsg);
        return 1442;
    }
    std::string dir = std::string(dcePath ? dcePath : "") + "/etc/security/";
    std::string path = dir + "pe_site";
    std::string text;
    for (SecBinding *p = list; p; p = p->next)
        if (p->binding)
            text += std::string(cell) + " " + p->binding + "\n";
    std::string current;
    struct stat st {};
    bool have_current = ReadWhole(path, &current, &st);
    if (!have_current && errno != ENOENT) {
        PutMsg(1436, path.c_str(), EndMsg);
        return 1436;
    }
    return Replace(path, dir + "pe_site.new", dir + "pe_site.old", text, have_current ? &current : nullptr, st);
}

unsigned rebuild_krb_cnf(SecBinding *list, const char *cell)
{
    if (!list) {
        PutMsg(1442, EndMsg);
        return 1442;
    }
    std::string master;
    if (unsigned rc = MasterHostName(list, &master))
        return rc;
    const std::string dir = std::string(KrbConfDirectory()) + "/";
    const std::string path = dir + "krb.conf";
    std::string current;
    struct stat st {};
    if (!ReadWhole(path, &current, &st)) {
        PutMsg(2, path.c_str(), EndMsg);
        return 2;
    }
    bool replaced = false;
    std::string text = KrbConfWithMaster(current, cell, master, &replaced);
    if (!replaced)
        return 0;
    return Replace(path, dir + "newkrb.conf", dir + "oldkrb.conf", text, &current, st);
}
