// The passwd database (db 0): getent, getbyname, getbyuid.
#include "enumeration.h"

#include <cstring>

namespace nsscell {

namespace {

// Answers passwd requests with lines of the form name:X:uid:gid:gecos:home:shell. Lookups by name
// and by uid both end in by_uid, whose record answer turns into a body. Enumeration is left to the
// shared enum_ functions, which get this database's message ids from texts and
// nss_dce_passwd_unix_getpwent as the step to the next account. Both ways build the line in
// nss_dce_passwd_use_entry, so an entry unfit for a line is held back in either. The handlers are
// reached through passwd_ops.
const enum_texts texts{SC_PASSWD, msg_id("cannot allocate state structure"),
                       msg_id("no cursor (getpwent w/o setpwent?)"), msg_id("not found"),
                       msg_id("Skipping to principal %s")};

std::string str(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

// the passwd line of an entry, or "" when a field would break the line's format
std::string nss_dce_passwd_use_entry(const std::string &name, long uid, long gid, const std::string &gecos,
                                     const std::string &home, const std::string &shell)
{
    // A colon inside a field would shift the ones after it: a gecos of "a:b" would make "b" the
    // home directory. The two numbers cannot hold one and need no check.
    if (!line_safe(name) || !line_safe(gecos) || !line_safe(home) || !line_safe(shell)) {
        NSS_DEBUG(SC_PASSWD, 1, "Entry %s holds a field separator; not answered", name.c_str());
        // The empty string cannot be mistaken for a line, since a built line has six colons even
        // when its fields are empty.
        return {};
    }
    // The password field is the constant X; no password data passes through here.
    std::string line = name + ":X:" + std::to_string(static_cast<unsigned long>(uid)) + ":" +
                       std::to_string(static_cast<unsigned long>(gid)) + ":" + gecos + ":" + home + ":" + shell;
    NSS_DEBUG(SC_PASSWD, 2, "Using entry: %s", line.c_str());
    return line;
}

// Moves the caller's cursor on by one account. On failure *name and *line stay untouched; an
// account held back for its fields still returns ok with its name and an empty line.
error_status_t nss_dce_passwd_unix_getpwent(sec_rgy_handle_t h, sec_rgy_cursor_t *cursor, std::string *name,
                                            std::string *line)
{
    NSS_DEBUG(SC_PASSWD, 4, "nss_dce_passwd_unix_getpwent");
    sec_rgy_login_name_t key{}, result{};
    sec_rgy_sid_t sid;
    sec_rgy_unix_sid_t usid{};
    sec_rgy_acct_key_t kp;
    sec_rgy_acct_user_t user{};
    error_status_t st;
    sec_rgy_acct_lookup(h, &key, cursor, &result, &sid, &usid, &kp, &user, nullptr, &st);
    if (st == error_status_ok) {
        *name = str(result.pname);
        NSS_DEBUG(SC_PASSWD, 5, "nss_dce_passwd_unix_getpwent got %s", name->c_str());
        // The full name needs a second lookup, with a cursor of its own so that the caller's place
        // in the enumeration is not lost.
        sec_rgy_cursor_t fresh;
        sec_rgy_cursor_reset(&fresh);
        sec_rgy_pgo_item_t item{};
        // A separate status: when the person lookup fails the full name is merely left empty, and
        // the account is still returned with st as it was.
        error_status_t pst;
        sec_rgy_pgo_get_by_name(h, sec_rgy_domain_person, result.pname, &fresh, &item, &pst);
        std::string gecos = pst == error_status_ok ? str(item.fullname) : "";
        std::string own = str(user.gecos);
        // The result is capped at 291 characters. A full name of 289 leaves room for the comma and
        // one character; at 290 only the comma would fit, so nothing is added. 280 and 30 make
        // 311, cut to 291.
        if (!own.empty() && gecos.size() < 290)
            gecos += "," + own;
        if (gecos.size() > 291)
            gecos.resize(291);
        *line = nss_dce_passwd_use_entry(*name, usid.person, usid.group, gecos, str(user.homedir), str(user.shell));
    }
    NSS_DEBUG(SC_PASSWD, 4, "nss_dce_passwd_unix_getpwent: 0x%08x", st);
    return st;
}

uint32_t answer(const sec_rgy_unix_passwd_t &pw, uint32_t *len, char **body)
{
    std::string line =
        nss_dce_passwd_use_entry(str(pw.name), pw.uid, pw.gid, str(pw.gecos), str(pw.dir), str(pw.shell));
    // An entry that cannot be written as a line counts as not found; only a shortage of memory
    // gives NSS_TRYAGAIN.
    if (line.empty())
        return NSS_NOTFOUND;
    return make_body(line, len, body) ? NSS_OK : NSS_TRYAGAIN;
}

uint32_t by_uid(sec_rgy_handle_t h, long uid, uint32_t *len, char **body)
{
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_unix_passwd_t pw{};
    error_status_t st;
    sec_rgy_unix_getpwuid(h, static_cast<signed32>(uid), &cursor, &pw, &st);
    NSS_DEBUG(SC_PASSWD, 4, "sec_rgy_unix_getpwuid returns 0x%08x", st);
    // An unreachable registry is told apart from a missing account; other failures are reported as
    // not found.
    if (st == sec_rgy_server_unavailable)
        return NSS_UNAVAIL;
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    return answer(pw, len, body);
}

uint32_t p_destr(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_destr(r, len, body, slot);
}
// This wrapper and the next two bind the shared enumeration to the passwd texts; p_getent also
// supplies the step function.
uint32_t p_endent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_endent(r, len, body, slot, texts);
}
uint32_t p_setent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_setent(r, len, body, slot, texts);
}
uint32_t p_getent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_getent(r, len, body, slot, texts, nss_dce_passwd_unix_getpwent);
}

uint32_t p_getbyname(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    std::string name = key_name(r);
    NSS_DEBUG(SC_PASSWD, 3, "getbyname(%s)", name.c_str());
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_unix_passwd_t pw{};
    // The length is passed along, so a name that fills the whole key without a NUL is handled too.
    sec_rgy_unix_getpwnam(h, reinterpret_cast<unsigned_char_p_t>(name.data()), static_cast<unsigned32>(name.size()),
                          &cursor, &pw, &st);
    NSS_DEBUG(SC_PASSWD, 4, "sec_rgy_unix_getpwnam returns 0x%08x", st);
    if (st == sec_rgy_server_unavailable)
        return NSS_UNAVAIL;
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    // The name only yields a uid, and the record comes from a second lookup by that uid. If two
    // accounts share uid 100, the reply names the one the registry returns for 100, which may not
    // be the name asked for.
    return by_uid(h, pw.uid, len, body);
}

uint32_t p_getbyuid(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    // The key is unsigned on the wire but the registry takes a signed number: 4294967294 becomes
    // -2.
    long uid = static_cast<int32_t>(key_id(r));
    NSS_DEBUG(SC_PASSWD, 3, "getbyuid(%d)", static_cast<int>(uid));
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    return by_uid(h, uid, len, body);
}

} // namespace

// Handlers are picked by position, so the order must stay. The last two places have no handler,
// and a caller must check for null.
const handler passwd_ops[8] = {p_destr, p_endent, p_setent, p_getent, p_getbyname, p_getbyuid, nullptr, nullptr};

} // namespace nsscell
