// The shadow database (db 2): getent and getbyname, answered to root only (dispatch).
#include "enumeration.h"

#include <cstdio>
#include <cstring>

namespace nsscell {

namespace {

// Turns registry accounts into shadow(5) lines, for look-ups by name and for enumeration. Both
// ways end in shadow_line, which adds the account's effective policy to its password data and
// returns an empty string for an entry that must not be answered. The enumeration handlers pass
// their per-client slot to the shared enum_ functions, where next_account supplies one entry per
// call; getbyname keeps no state and uses a cursor of its own.
const enum_texts texts{SC_SHADOW, msg_id("Cannot allocate state"), msg_id("no cursor (getspent w/o setspent?)"),
                       msg_id("Not found"), msg_id("Skipping to %s")};

std::string str(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

std::string shadow_line(sec_rgy_handle_t h, const sec_rgy_login_name_t &name, const sec_rgy_acct_user_t &user)
{
    sec_rgy_plcy_t policy{};
    error_status_t st;
    sec_rgy_plcy_get_effective(h, const_cast<unsigned_char_p_t>(name.oname), &policy, &st);
    long max = 0, expire = 0;
    // When the policy can't be read the entry is still answered: max and expire stay 0 and their
    // fields are left empty.
    if (st == error_status_ok) {
        // The registry counts seconds and shadow counts days: 7776000 becomes 90. A lifetime under
        // one day divides to 0 and leaves the field empty.
        if (policy.passwd_lifetime != 0)
            max = policy.passwd_lifetime / 86400;
        if (policy.passwd_exp_date != 0)
            expire = policy.passwd_exp_date / 86400;
    }
    std::string pname = str(name.pname);
    // The length is bounded by the array, as a password that fills it has no NUL to stop at.
    std::string password(reinterpret_cast<const char *>(user.passwd),
                         strnlen(reinterpret_cast<const char *>(user.passwd), sizeof user.passwd));
    if (!line_safe(pname) || !line_safe(password)) {
        NSS_DEBUG(SC_SHADOW, 1, "Entry %s holds a field separator; not answered", pname.c_str());
        return {};
    }
    // The empty fields are minimum age, warning and inactivity. A change time of 1700000000 gives
    // day 19675, so an account with no limits ends in ":19675::::::".
    std::string line = pname + ":" + password + ":" + std::to_string(user.passwd_dtm / 86400) +
                       "::" + (max > 0 ? std::to_string(max) : "") +
                       ":::" + (expire > 0 ? std::to_string(expire) : "") + ":";
    NSS_DEBUG(SC_SHADOW, 2, "using entry: %s", line.c_str());
    return line;
}

error_status_t next_account(sec_rgy_handle_t h, sec_rgy_cursor_t *cursor, std::string *name, std::string *line)
{
    sec_rgy_login_name_t key{}, result{};
    sec_rgy_acct_user_t user{};
    error_status_t st;
    sec_rgy_acct_lookup(h, &key, cursor, &result, nullptr, nullptr, nullptr, &user, nullptr, &st);
    // name and line are written only on success. A refused entry also returns error_status_ok,
    // with an empty line.
    if (st == error_status_ok) {
        *name = str(result.pname);
        *line = shadow_line(h, result, user);
    }
    return st;
}

uint32_t s_destr(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_destr(r, len, body, slot);
}
uint32_t s_endent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_endent(r, len, body, slot, texts);
}
uint32_t s_setent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_setent(r, len, body, slot, texts);
}
uint32_t s_getent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_getent(r, len, body, slot, texts, next_account);
}

uint32_t s_getbyname(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    std::string name = key_name(r);
    NSS_DEBUG(SC_SHADOW, 3, "getbyname(%s)", name.c_str());
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    sec_rgy_login_name_t key{}, result{};
    std::snprintf(reinterpret_cast<char *>(key.pname), sizeof key.pname, "%s", name.c_str());
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_acct_user_t user{};
    sec_rgy_acct_lookup(h, &key, &cursor, &result, nullptr, nullptr, nullptr, &user, nullptr, &st);
    // An outage is kept apart from a missing account, so that it isn't reported as not found.
    if (st == sec_rgy_server_unavailable)
        return NSS_UNAVAIL;
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    std::string line = shadow_line(h, result, user);
    if (line.empty())
        return NSS_NOTFOUND;
    return make_body(line, len, body) ? NSS_OK : NSS_TRYAGAIN;
}

} // namespace

const handler shadow_ops[8] = {s_destr, s_endent, s_setent, s_getent, s_getbyname, nullptr, nullptr, nullptr};

} // namespace nsscell
