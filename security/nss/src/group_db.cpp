// The group database (db 1): getent, getbyname, getbygid and getbymember.
//
// Departure: getbymember takes the registry's "object not found" on a fresh cursor as
// what it is, an unknown user (status 1), and only on a cursor that has a place as a
// lost cursor to be tried again.
#include "enumeration.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace nsscell {

namespace {

// Turns registry groups into the lines and gid arrays that clients receive. Enumeration runs
// through the shared code, with nss_dce_group_unix_getgrent supplying each entry. A look-up by
// name or gid first asks count_members for the size, then fetches the group into a buffer of that
// size and formats it in answer. getbymember gathers gids over repeated registry calls into a
// fixed array instead. A body, where there is one, is malloc'd and left to the caller to free.
const enum_texts texts{SC_GROUP, msg_id("Cannot allocate state"), msg_id("No cursor (getgrent w/o setgrent?)"),
                       msg_id("Not found"), msg_id("Skipping to %s")};

std::string str(const unsigned char *s) { return reinterpret_cast<const char *>(s); }

std::string nss_dce_group_use_entry(const std::string &name, long gid, const std::string &members)
{
    // An empty string is the mark for a refused entry: enum_getent moves on to the next one, and
    // answer reports NSS_NOTFOUND. A name such as "a:b" would otherwise shift every later field.
    if (!line_safe(name) || !line_safe(members)) {
        NSS_DEBUG(SC_GROUP, 1, "Entry %s holds a field separator; not answered", name.c_str());
        return {};
    }
    // Name staff, gid 20 and members "ann,bob" give "staff:*:20:ann,bob".
    std::string line = name + ":*:" + std::to_string(static_cast<unsigned long>(gid)) + ":" + members;
    NSS_DEBUG(SC_GROUP, 2, "Using entry: %s", line.c_str());
    return line;
}

error_status_t nss_dce_group_unix_getgrent(sec_rgy_handle_t h, sec_rgy_cursor_t *cursor, std::string *name,
                                           std::string *line)
{
    NSS_DEBUG(SC_GROUP, 4, "nss_dce_group_unix_getgrent");
    sec_rgy_pgo_item_t item{};
    sec_rgy_name_t n{};
    error_status_t st;
    sec_rgy_pgo_get_next(h, sec_rgy_domain_group, reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("")), cursor,
                         &item, n, &st);
    // On failure name and line stay as they were, so the caller must test the status before using
    // them. Enumerated entries carry no members: gid 20 gives "staff:*:20:".
    if (st == error_status_ok) {
        *name = str(n);
        NSS_DEBUG(SC_GROUP, 5, "nss_dce_group_unix_getgrent got %s", name->c_str());
        *line = nss_dce_group_use_entry(*name, item.unix_num, "");
    }
    NSS_DEBUG(SC_GROUP, 4, "nss_dce_group_unix_getgrent: 0x%08x", st);
    return st;
}

// the member count of a group: 0, or the answer's status
uint32_t count_members(sec_rgy_handle_t h, const std::string &name, signed32 *total)
{
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    // The call needs somewhere to put names, but only total is used; the ten slots do not limit
    // the count.
    sec_rgy_member_t list[10];
    signed32 supplied = 0;
    error_status_t st;
    sec_rgy_pgo_get_members(h, sec_rgy_domain_group,
                            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(name.c_str())), &cursor, 10, list,
                            &supplied, total, &st);
    NSS_DEBUG(SC_GROUP, 4, "sec_rgy_pgo_get_members: 0x%08x", st);
    if (st == sec_rgy_server_unavailable)
        return NSS_UNAVAIL;
    // Reaching the end of the member list is a success too, as with a group whose members all fit
    // in the ten slots.
    if (st != error_status_ok && st != sec_rgy_no_more_entries)
        return NSS_NOTFOUND;
    NSS_DEBUG(SC_GROUP, 4, "Group %s has %d members", name.c_str(), *total);
    return NSS_OK;
}

uint32_t answer(const sec_rgy_unix_group_t &g, uint32_t *len, char **body)
{
    std::string line = nss_dce_group_use_entry(str(g.name), g.gid, str(g.members));
    if (line.empty())
        return NSS_NOTFOUND;
    return make_body(line, len, body) ? NSS_OK : NSS_TRYAGAIN;
}

uint32_t g_destr(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_destr(r, len, body, slot);
}
uint32_t g_endent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_endent(r, len, body, slot, texts);
}
uint32_t g_setent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_setent(r, len, body, slot, texts);
}
uint32_t g_getent(const request *r, uint32_t *len, char **body, enum_state **slot)
{
    return enum_getent(r, len, body, slot, texts, nss_dce_group_unix_getgrent);
}

uint32_t g_getbyname(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    std::string name = key_name(r);
    NSS_DEBUG(SC_GROUP, 3, "getbyname(%s)", name.c_str());
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    signed32 total = 0;
    // NSS_OK is 0, so a nonzero result is already the status to answer with.
    if (uint32_t rc = count_members(h, name, &total))
        return rc;
    // At least ten elements, so that data() points to real storage even for a group without
    // members: a total of 0 gives 10, a total of 25 gives 25.
    std::vector<sec_rgy_member_t> members(static_cast<size_t>(total > 10 ? total : 10));
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_unix_group_t g{};
    signed32 number = 0;
    // The name goes with its explicit length, and total caps the members returned. The answer is
    // built from g alone; the members array only receives output.
    sec_rgy_unix_getgrnam(h, reinterpret_cast<unsigned_char_p_t>(name.data()), static_cast<unsigned32>(name.size()),
                          total, &cursor, &g, &number, members.data(), &st);
    NSS_DEBUG(SC_GROUP, 4, "sec_rgy_unix_getgrnam: 0x%08x", st);
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    return answer(g, len, body);
}

uint32_t g_getbygid(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    // Gids above 2147483647 turn negative for the registry's signed type: 4294967294 becomes -2.
    signed32 gid = static_cast<int32_t>(key_id(r));
    NSS_DEBUG(SC_GROUP, 3, "getbygid(%d)", gid);
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_pgo_item_t item{};
    sec_rgy_name_t name{};
    // The gid is resolved to a name first because count_members looks groups up by name.
    sec_rgy_pgo_get_by_unix_num(h, sec_rgy_domain_group, reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("")),
                                gid, false, &cursor, &item, name, &st);
    NSS_DEBUG(SC_GROUP, 4, "sec_rgy_pgo_get_by_unix_num: 0x%08x", st);
    if (st == sec_rgy_server_unavailable)
        return NSS_UNAVAIL;
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    NSS_DEBUG(SC_GROUP, 4, "Group %d is %s", gid, reinterpret_cast<const char *>(name));
    signed32 total = 0;
    if (uint32_t rc = count_members(h, str(name), &total))
        return rc;
    std::vector<sec_rgy_member_t> members(static_cast<size_t>(total > 10 ? total : 10));
    // The look-up by number has used this cursor, so it must be reset before it can start a
    // different query.
    sec_rgy_cursor_reset(&cursor);
    sec_rgy_unix_group_t g{};
    signed32 number = 0;
    sec_rgy_unix_getgrgid(h, gid, total, &cursor, &g, &number, members.data(), &st);
    NSS_DEBUG(SC_GROUP, 4, "sec_rgy_unix_getgrgid: 0x%08x", st);
    if (st != error_status_ok)
        return NSS_NOTFOUND;
    return answer(g, len, body);
}

uint32_t g_getbymember(const request *r, uint32_t *len, char **body, enum_state **)
{
    *len = 0;
    *body = nullptr;
    std::string name = key_name(r);
    NSS_DEBUG(SC_GROUP, 3, "getbymember(%s)", name.c_str());
    error_status_t st;
    sec_rgy_handle_t h = nss_dcesrv_get_rgy_handle(&st);
    if (!h)
        return NSS_UNAVAIL;
    sec_rgy_login_name_t key{};
    std::snprintf(reinterpret_cast<char *>(key.pname), sizeof key.pname, "%s", name.c_str());
    // With reserved_groups at 2 the limit is 30. It must stay between 0 and 32, the size of ids
    // and uuids.
    const int limit = 32 - static_cast<int>(g_settings.reserved_groups);
    signed32 ids[32];
    int collected = 0, losses = 0;
    sec_rgy_cursor_t cursor;
    sec_rgy_cursor_reset(&cursor);
    bool fresh = true;
    for (;;) {
        uuid_t uuids[32];
        signed32 supplied = 0, total = 0;
        // Each call appends behind the ids already held and asks only for the room left: with a
        // limit of 30 and 12 collected, at most 18 more go to ids + 12.
        sec_rgy_acct_get_projlist(h, &key, &cursor, limit - collected, &supplied, uuids, ids + collected, &total, &st);
        NSS_DEBUG(SC_GROUP, 4, "sec_rgy_acct_get_projlist: 0x%08x", st);
        if (st == sec_rgy_object_not_found && fresh)
            return NSS_NOTFOUND; // no such user
        if (st == sec_rgy_object_not_found) {
            ++losses;
            NSS_DEBUG(SC_GROUP, 2, "Trashed cursor (%d)", losses);
            if (losses >= 3)
                return NSS_UNAVAIL;
            // The new cursor begins again at the first group, so ids kept from before would appear
            // twice. With fresh set again, a not-found on the very next call means an unknown
            // user, not another loss.
            collected = 0;
            sec_rgy_cursor_reset(&cursor);
            fresh = true;
            continue;
        }
        // The end status can arrive together with ids, so it passes here and is tested only after
        // they have been counted.
        if (st != error_status_ok && st != sec_rgy_no_more_entries)
            return NSS_UNAVAIL;
        fresh = false;
        NSS_DEBUG(SC_GROUP, 4, "Got %d groups (start at %d)", supplied, collected);
        collected += supplied;
        if (collected >= limit) {
            NSS_DEBUG(SC_GROUP, 3, "Done (full)");
            break;
        }
        if (st == sec_rgy_no_more_entries) {
            NSS_DEBUG(SC_GROUP, 3, "Done (no more DCE)");
            break;
        }
    }
    // A known user without groups is a success with an empty body. Leaving here also avoids
    // malloc(0), whose possible null result would be taken for a lack of memory.
    if (collected == 0)
        return NSS_OK;
    // Four bytes for each gid: 12 groups make a body of 48 bytes, and the full 32 make 128, well
    // under kMaxBody.
    auto *out = static_cast<uint32_t *>(std::malloc(static_cast<size_t>(collected) * 4));
    if (!out)
        return NSS_TRYAGAIN;
    for (int i = 0; i < collected; ++i)
        out[i] = static_cast<uint32_t>(ids[i]);
    *body = reinterpret_cast<char *>(out);
    *len = static_cast<uint32_t>(collected * 4);
    return NSS_OK;
}

} // namespace

// Indexed by operation number, so the order must follow enum op: entry 4 is getbyname. The last
// entry stands at OP_NONE and has no handler.
const handler group_ops[8] = {g_destr, g_endent, g_setent, g_getent, g_getbyname, g_getbygid, g_getbymember, nullptr};

} // namespace nsscell
