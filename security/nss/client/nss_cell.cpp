// The name-service client module libnss_cell.so.2: each look-up is one request to nsscelld on
// 127.0.0.1 (port from the port file); an enumeration keeps its connection until endXXent.
#include "nsscell/nss_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nss.h>
#include <poll.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nsscell;

namespace {

// a connection to nsscelld: -1 when it cannot be made; *timeout_ms from the port file
int connect_server(int *timeout_ms)
{
    if (std::getenv("NSS_DCE_BYPASS"))
        return -1; // nsscelld's own look-ups must not come back to it
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
    // descriptor from programs the host process executes.
    int pf = open(kPortFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (pf < 0)
        return -1;
    port_file p{};
    // A short read counts as failure, so a half-written port file is not used.
    bool ok = read(pf, &p, sizeof p) == static_cast<ssize_t>(sizeof p);
    close(pf);
    if (!ok || p.port == 0)
        return -1;
    *timeout_ms = (p.timeout ? p.timeout : 30) * 1000;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p.port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Requests are small and wait for their replies, so Nagle's delay would only slow the
    // exchange. The result is ignored because a failure costs speed alone.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Moves exactly n bytes or fails. timeout_ms limits each wait in poll and starts afresh after each
// piece; it is not a limit on the whole transfer.
bool io_all(int fd, void *buf, size_t n, bool sending, int timeout_ms)
{
    auto *p = static_cast<char *>(buf);
    while (n) {
        pollfd pf{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        if (poll(&pf, 1, timeout_ms) <= 0)
            return false;
        // The module runs inside other programs, so MSG_NOSIGNAL turns a closed peer into an error
        // return where SIGPIPE could end the process.
        ssize_t k = sending ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        // recv returns 0 when the peer has closed; with bytes still due, that is a failure.
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Starts as NSS_UNAVAIL, so a look-up that cannot connect reports an unavailable service and not a
// missing account.
struct answer {
    uint32_t status = NSS_UNAVAIL;
    std::string body;
};

// one exchange on fd; false when the connection failed
bool exchange(int fd, int timeout_ms, const request &req, answer *a)
{
    // io_all takes a non-const buffer for both directions, hence the copy.
    request r = req;
    if (!io_all(fd, &r, sizeof r, true, timeout_ms))
        return false;
    reply_header h;
    // The length is checked before the body is allocated, so a reply cannot claim more than
    // kMaxBody bytes.
    if (!io_all(fd, &h, sizeof h, false, timeout_ms) || h.len > kMaxBody)
        return false;
    a->body.assign(h.len, '\0');
    if (h.len && !io_all(fd, a->body.data(), h.len, false, timeout_ms))
        return false;
    // an answer to another question is no answer
    a->status = (h.db == req.db && h.op == req.op) ? h.status : static_cast<uint32_t>(NSS_UNAVAIL);
    return true;
}

// Builds a request whose unused key bytes are zero. A non-null name goes into the key; otherwise
// the id does, as its four bytes in host order, so id 0 is an ordinary key.
request make(uint32_t db, uint32_t op, const char *name = nullptr, uint32_t id = 0)
{
    request r{};
    r.db = db;
    r.op = op;
    if (name)
        std::memcpy(r.key, name, strnlen(name, sizeof r.key)); // a name of 248 fills the key, no NUL
    else
        std::memcpy(r.key, &id, sizeof id);
    return r;
}

// a name the key cannot hold whole is no account's: asking for a part could find another
bool too_long(const char *name) { return strnlen(name, kKey + 1) > kKey; }

// a single look-up on a connection of its own
answer ask(const request &req)
{
    answer a;
    int timeout = 0;
    int fd = connect_server(&timeout);
    if (fd < 0)
        return a;
    if (exchange(fd, timeout, req, &a)) {
        // The closing request goes out only after a complete exchange, and its result is ignored
        // because the answer is already in hand.
        request done = make(req.db, OP_DESTR);
        io_all(fd, &done, sizeof done, true, timeout);
    } else {
        a.status = NSS_UNAVAIL;
    }
    close(fd);
    return a;
}

// one enumeration per database, as the name-service switch serialises them
struct enumeration {
    std::mutex m;
    int fd = -1;
    int timeout = 0;
};
// Indexed by the DB_ value, so enumerations of different databases share neither a lock nor a
// connection.
enumeration enums[3];

// The caller must hold the enumeration's lock: set_enum and next_enum call this with it taken, and
// one thread cannot lock a std::mutex twice. With no open connection nothing is sent, and fd stays
// -1.
void end_enum(uint32_t db)
{
    enumeration &e = enums[db];
    if (e.fd >= 0) {
        request done = make(db, OP_DESTR);
        io_all(e.fd, &done, sizeof done, true, e.timeout);
        close(e.fd);
    }
    e.fd = -1;
}

enum nss_status set_enum(uint32_t db)
{
    enumeration &e = enums[db];
    std::lock_guard<std::mutex> lock(e.m);
    // A second set call without an end call between them would otherwise leak the earlier
    // connection.
    end_enum(db);
    e.fd = connect_server(&e.timeout);
    if (e.fd < 0)
        return NSS_STATUS_UNAVAIL;
    answer a;
    if (!exchange(e.fd, e.timeout, make(db, OP_SETENT), &a)) {
        end_enum(db);
        return NSS_STATUS_UNAVAIL;
    }
    return a.status == NSS_OK ? NSS_STATUS_SUCCESS : NSS_STATUS_UNAVAIL;
}

answer next_enum(uint32_t db)
{
    enumeration &e = enums[db];
    std::lock_guard<std::mutex> lock(e.m);
    answer a;
    // A get call with no set call before it opens the connection here.
    if (e.fd < 0) {
        e.fd = connect_server(&e.timeout);
        if (e.fd < 0)
            return a;
    }
    if (!exchange(e.fd, e.timeout, make(db, OP_GETENT), &a)) {
        // After a failed exchange the stream may stand in the middle of a reply, so the connection
        // cannot be used again.
        end_enum(db);
        a.status = NSS_UNAVAIL;
    }
    return a;
}

enum nss_status status_of(uint32_t s, int *errnop)
{
    switch (s) {
    case NSS_OK:
        return NSS_STATUS_SUCCESS;
    case NSS_NOTFOUND:
        *errnop = ENOENT;
        return NSS_STATUS_NOTFOUND;
    // EAGAIN marks a passing failure. It has to differ from the ERANGE of the fill functions,
    // which tells glibc to call again with a larger buffer.
    case NSS_TRYAGAIN:
        *errnop = EAGAIN;
        return NSS_STATUS_TRYAGAIN;
    default:
        return NSS_STATUS_UNAVAIL;
    }
}

// splits a line into its colon-separated fields
std::vector<std::string> fields(const std::string &body)
{
    std::string line(body.c_str()); // up to the NUL
    std::vector<std::string> out;
    size_t start = 0;
    // Empty fields are kept so that positions hold: "a::b" gives a, an empty text and b, and a
    // line without a colon gives one field.
    for (;;) {
        size_t colon = line.find(':', start);
        out.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos)
            return out;
        start = colon + 1;
    }
}

// copies text into the caller's buffer
struct arena {
    char *p;
    size_t left;
    // Returns null and leaves the arena unchanged when s and its NUL do not fit. A shorter text
    // may still fit afterwards, so callers must check each pointer and not just the last.
    char *put(const std::string &s)
    {
        if (s.size() + 1 > left)
            return nullptr;
        char *at = p;
        std::memcpy(at, s.c_str(), s.size() + 1);
        p += s.size() + 1;
        left -= s.size() + 1;
        return at;
    }
};

// Expects seven fields, as in ann:x:501:20::/home/ann:/bin/sh, whose empty fifth field becomes an
// empty string and not a null pointer. The texts live in buf, so pw is usable only as long as the
// caller keeps that buffer.
enum nss_status fill_passwd(const answer &a, struct passwd *pw, char *buf, size_t len, int *errnop)
{
    if (a.status != NSS_OK)
        return status_of(a.status, errnop);
    auto f = fields(a.body);
    if (f.size() != 7)
        return NSS_STATUS_UNAVAIL;
    arena ar{buf, len};
    pw->pw_name = ar.put(f[0]);
    pw->pw_passwd = ar.put(f[1]);
    pw->pw_uid = static_cast<uid_t>(std::strtoul(f[2].c_str(), nullptr, 10));
    pw->pw_gid = static_cast<gid_t>(std::strtoul(f[3].c_str(), nullptr, 10));
    pw->pw_gecos = ar.put(f[4]);
    pw->pw_dir = ar.put(f[5]);
    pw->pw_shell = ar.put(f[6]);
    if (!pw->pw_name || !pw->pw_passwd || !pw->pw_gecos || !pw->pw_dir || !pw->pw_shell) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    return NSS_STATUS_SUCCESS;
}

enum nss_status fill_group(const answer &a, struct group *gr, char *buf, size_t len, int *errnop)
{
    if (a.status != NSS_OK)
        return status_of(a.status, errnop);
    auto f = fields(a.body);
    if (f.size() != 4)
        return NSS_STATUS_UNAVAIL;
    std::vector<std::string> members;
    // "ann,bob" gives two members. An empty field skips the loop, which would otherwise add one
    // member with an empty name.
    for (size_t start = 0; !f[3].empty();) {
        size_t comma = f[3].find(',', start);
        members.push_back(f[3].substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // the member pointers first, aligned, then the texts
    size_t align = reinterpret_cast<uintptr_t>(buf) % sizeof(char *);
    // With 8-byte pointers, an address that leaves remainder 3 skips 5 bytes, and two members need
    // a table of 24 bytes, the closing null included.
    size_t skip = align ? sizeof(char *) - align : 0;
    size_t table = (members.size() + 1) * sizeof(char *);
    // Tested before the arena is set up, because len - skip - table would wrap around in a size_t.
    if (len < skip + table) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    auto **mem = reinterpret_cast<char **>(buf + skip);
    arena ar{buf + skip + table, len - skip - table};
    gr->gr_name = ar.put(f[0]);
    gr->gr_passwd = ar.put(f[1]);
    gr->gr_gid = static_cast<gid_t>(std::strtoul(f[2].c_str(), nullptr, 10));
    bool ok = gr->gr_name && gr->gr_passwd;
    // The assignment stands to the left of &&, so each slot is written even after an earlier text
    // did not fit.
    for (size_t i = 0; i < members.size(); ++i)
        ok = (mem[i] = ar.put(members[i])) != nullptr && ok;
    mem[members.size()] = nullptr;
    gr->gr_mem = mem;
    if (!ok) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    return NSS_STATUS_SUCCESS;
}

// An empty field takes the value none, which fill_shadow passes as -1 for "not set"; the text "0"
// stays a real 0.
long number_or(const std::string &s, long none) { return s.empty() ? none : std::strtol(s.c_str(), nullptr, 10); }

// Needs nine fields, but the ninth is only counted: sp_flag is set to all ones whatever it holds.
// Only the name and password use buf, so only they can run out of room.
enum nss_status fill_shadow(const answer &a, struct spwd *sp, char *buf, size_t len, int *errnop)
{
    if (a.status != NSS_OK)
        return status_of(a.status, errnop);
    auto f = fields(a.body);
    if (f.size() != 9)
        return NSS_STATUS_UNAVAIL;
    arena ar{buf, len};
    sp->sp_namp = ar.put(f[0]);
    sp->sp_pwdp = ar.put(f[1]);
    sp->sp_lstchg = number_or(f[2], -1);
    sp->sp_min = number_or(f[3], -1);
    sp->sp_max = number_or(f[4], -1);
    sp->sp_warn = number_or(f[5], -1);
    sp->sp_inact = number_or(f[6], -1);
    sp->sp_expire = number_or(f[7], -1);
    sp->sp_flag = static_cast<unsigned long>(-1);
    if (!sp->sp_namp || !sp->sp_pwdp) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    return NSS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

enum nss_status _nss_cell_getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t len, int *errnop)
{
    if (too_long(name))
        return NSS_STATUS_NOTFOUND;
    return fill_passwd(ask(make(DB_PASSWD, OP_GETBYNAME, name)), pw, buf, len, errnop);
}
enum nss_status _nss_cell_getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len, int *errnop)
{
    return fill_passwd(ask(make(DB_PASSWD, OP_GETBYID, nullptr, uid)), pw, buf, len, errnop);
}
// The argument is ignored, since an enumeration keeps its connection open between calls anyway.
enum nss_status _nss_cell_setpwent(int) { return set_enum(DB_PASSWD); }
enum nss_status _nss_cell_getpwent_r(struct passwd *pw, char *buf, size_t len, int *errnop)
{
    return fill_passwd(next_enum(DB_PASSWD), pw, buf, len, errnop);
}
enum nss_status _nss_cell_endpwent(void)
{
    std::lock_guard<std::mutex> lock(enums[DB_PASSWD].m);
    end_enum(DB_PASSWD);
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_cell_getgrnam_r(const char *name, struct group *gr, char *buf, size_t len, int *errnop)
{
    if (too_long(name))
        return NSS_STATUS_NOTFOUND;
    return fill_group(ask(make(DB_GROUP, OP_GETBYNAME, name)), gr, buf, len, errnop);
}
enum nss_status _nss_cell_getgrgid_r(gid_t gid, struct group *gr, char *buf, size_t len, int *errnop)
{
    return fill_group(ask(make(DB_GROUP, OP_GETBYID, nullptr, gid)), gr, buf, len, errnop);
}
enum nss_status _nss_cell_setgrent(int) { return set_enum(DB_GROUP); }
enum nss_status _nss_cell_getgrent_r(struct group *gr, char *buf, size_t len, int *errnop)
{
    return fill_group(next_enum(DB_GROUP), gr, buf, len, errnop);
}
enum nss_status _nss_cell_endgrent(void)
{
    std::lock_guard<std::mutex> lock(enums[DB_GROUP].m);
    end_enum(DB_GROUP);
    return NSS_STATUS_SUCCESS;
}

// the groups of a user, for initgroups and id
enum nss_status _nss_cell_initgroups_dyn(const char *user, gid_t group, long *start, long *size, gid_t **groups,
                                         long limit, int *errnop)
{
    if (too_long(user))
        return NSS_STATUS_NOTFOUND;
    answer a = ask(make(DB_GROUP, OP_GETBYMEMBER, user));
    if (a.status != NSS_OK)
        return status_of(a.status, errnop);
    // The body is a packed array of 4-byte group ids in host order; a remainder of under four
    // bytes is dropped.
    size_t n = a.body.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        uint32_t gid;
        std::memcpy(&gid, a.body.data() + i * 4, 4);
        // The caller passes the primary group separately, so it is not added again.
        if (gid == group)
            continue;
        bool have = false;
        // The scan covers what was in the list before this call too, so ids put there by another
        // service are not repeated.
        for (long j = 0; j < *start; ++j)
            have = have || (*groups)[j] == gid;
        if (have)
            continue;
        if (*start == *size) {
            // At the limit the list stops short, and the call still succeeds with what fits.
            if (limit > 0 && *size >= limit)
                break;
            // Doubles the list, or starts it at 16, and cuts the new size to a positive limit:
            // size 16 with limit 20 grows to 20, not 32.
            long grow = *size ? *size * 2 : 16;
            if (limit > 0 && grow > limit)
                grow = limit;
            // The result goes to a separate variable because a failed realloc leaves the old block
            // valid, and the caller still holds it through *groups.
            auto *more = static_cast<gid_t *>(std::realloc(*groups, static_cast<size_t>(grow) * sizeof(gid_t)));
            if (!more) {
                *errnop = ENOMEM;
                return NSS_STATUS_TRYAGAIN;
            }
            *groups = more;
            *size = grow;
        }
        (*groups)[(*start)++] = gid;
    }
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_cell_getspnam_r(const char *name, struct spwd *sp, char *buf, size_t len, int *errnop)
{
    if (too_long(name))
        return NSS_STATUS_NOTFOUND;
    return fill_shadow(ask(make(DB_SHADOW, OP_GETBYNAME, name)), sp, buf, len, errnop);
}
enum nss_status _nss_cell_setspent(int) { return set_enum(DB_SHADOW); }
enum nss_status _nss_cell_getspent_r(struct spwd *sp, char *buf, size_t len, int *errnop)
{
    return fill_shadow(next_enum(DB_SHADOW), sp, buf, len, errnop);
}
enum nss_status _nss_cell_endspent(void)
{
    // end_enum does not lock by itself; taking the lock here also waits for a getspent call in
    // another thread to finish with the connection.
    std::lock_guard<std::mutex> lock(enums[DB_SHADOW].m);
    end_enum(DB_SHADOW);
    return NSS_STATUS_SUCCESS;
}

} // extern "C"
