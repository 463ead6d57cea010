// Registry look-ups: accounts and groups in their UNIX form, PGO items by name, by
// UNIX number and in order, and the parsing of global names.
#include "sec/rgy_site.h"

#include <cell/registry.h>
#include <dce/rpc_fault.h>

namespace {

using dce_sec::copy_text;
using dce_sec::missing;

// Used for rows from the store and for kept rows alike; a kept row has its password cleared, which
// does no harm because the password is not read here.
void fill_passwd(const cell::AccountRow &a, sec_rgy_unix_passwd_t *p)
{
    copy_text(p->name, a.name);
    copy_text(p->passwd, "*");
    p->uid = static_cast<signed32>(a.uid);
    p->gid = static_cast<signed32>(a.gid);
    p->oid = static_cast<signed32>(a.oid);
    copy_text(p->gecos, a.gecos);
    copy_text(p->dir, a.home);
    copy_text(p->shell, a.shell);
}

// The domain comes from the row, not from the caller's argument, and takes part in the UUID: a
// person and a group with the same number get different ones.
void fill_item(const std::string &cell, const cell::PgoRow &r, sec_rgy_pgo_item_t *item)
{
    item->id = dce_sec::item_uuid(cell, r.domain, r.unix_num);
    item->unix_num = static_cast<signed32>(r.unix_num);
    item->quota = 0;
    item->flags = 0;
    copy_text(item->fullname, r.fullname);
}

// Shared by the look-ups by name and by number. The members are read before the entry is touched,
// so a failed read leaves the entry as it was.
void fill_group(dce_sec::site_call &call, const cell::PgoRow &g, signed32 max_num_members, sec_rgy_unix_group_t *entry,
                signed32 *number_members, sec_rgy_member_t member_list[], error_status_t *status)
{
    std::string err;
    auto members = cell::group_members(call.store(), g.name, err);
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    copy_text(entry->name, g.name);
    entry->gid = static_cast<signed32>(g.unix_num);
    std::string joined;
    for (size_t i = 0; i < members.size(); ++i) {
        // The list stops at max_num_members, but the loop goes on for the joined text. A negative
        // maximum copies nothing.
        if (member_list && static_cast<signed32>(i) < max_num_members)
            copy_text(member_list[i], members[i]);
        // The extra one is for the comma, and the strict comparison keeps a byte for the
        // terminator. In a 10-byte field "ann" and "bob" fit as 3+3+1=7, but "joe" would make
        // 7+3+1=11 and is left out. A later, shorter name may still go in.
        if (joined.size() + members[i].size() + 1 < sizeof entry->members)
            joined += (joined.empty() ? "" : ",") + members[i];
    }
    copy_text(entry->members, joined);
    // This is the full count, which can exceed the names copied: 5 members with a maximum of 2
    // give 2 names and the number 5.
    if (number_members)
        *number_members = static_cast<signed32>(members.size());
    *status = error_status_ok;
}

// A null or empty scope takes in every name.
bool in_scope(const char *scope, const std::string &name)
{
    if (!scope || !*scope)
        return true;
    std::string s = scope;
    // The slash is added so that only whole name components match: scope "eng/net" takes in
    // "eng/net" and "eng/net/ops" but not "eng/network".
    return name == s || name.rfind(s + "/", 0) == 0;
}

} // namespace

extern "C" {

// Answers from the accounts kept on the binding when it can, and otherwise reads the store and
// keeps the row for the next call.
void sec_rgy_unix_getpwnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_unix_getpwnam", context, status);
    if (!call)
        return;
    cell::AccountRow a;
    std::string err;
    // The name is taken by its length and need not be terminated; a null name becomes an empty
    // key.
    std::string key(reinterpret_cast<const char *>(name), name ? name_len : 0);
    dce_sec::kept_accounts &kept = call.site().accounts;
    if (!kept.by_name(key, a)) {
        // The ticket has to be taken before the read. Taken afterwards, it could match a write
        // that came in between, and an outdated row would be kept as current.
        std::uint64_t ticket = kept.ticket();
        if (!cell::account_by_name(call.store(), key, a, err)) {
            *status = missing(err);
            return;
        }
        // A ticket of 0, or a change word that has moved since, makes this do nothing; the answer
        // is still given from the row just read.
        kept.keep(ticket, a);
    }
    fill_passwd(a, pwd_entry);
    if (item_cursor)
        sec_rgy_cursor_reset(item_cursor);
    *status = error_status_ok;
}

void sec_rgy_unix_getpwuid(sec_rgy_handle_t context, signed32 uid, sec_rgy_cursor_t *item_cursor,
                           sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_unix_getpwuid", context, status);
    if (!call)
        return;
    cell::AccountRow a;
    std::string err;
    dce_sec::kept_accounts &kept = call.site().accounts;
    // The kept rows are stored by name with an index from number to name, so an account first read
    // by name is found here too, and the other way round.
    if (!kept.by_uid(uid, a)) {
        // As in the look-up by name, the ticket comes before the store read.
        std::uint64_t ticket = kept.ticket();
        if (!cell::account_by_uid(call.store(), uid, a, err)) {
            *status = missing(err);
            return;
        }
        kept.keep(ticket, a);
    }
    fill_passwd(a, pwd_entry);
    if (item_cursor)
        sec_rgy_cursor_reset(item_cursor);
    *status = error_status_ok;
}

void sec_rgy_unix_getgrnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           signed32 max_num_members, sec_rgy_cursor_t *, sec_rgy_unix_group_t *group_entry,
                           signed32 *number_members, sec_rgy_member_t member_list[], error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_unix_getgrnam", context, status);
    if (!call)
        return;
    cell::PgoRow g;
    std::string err;
    std::string key(reinterpret_cast<const char *>(name), name ? name_len : 0);
    // Groups are read from the store on each call; only accounts are kept on the binding.
    if (!cell::pgo_by_name(call.store(), cell::rgy_group, key, g, err)) {
        *status = missing(err);
        return;
    }
    fill_group(call, g, max_num_members, group_entry, number_members, member_list, status);
}

void sec_rgy_unix_getgrgid(sec_rgy_handle_t context, signed32 gid, signed32 max_num_members, sec_rgy_cursor_t *,
                           sec_rgy_unix_group_t *group_entry, signed32 *number_members, sec_rgy_member_t member_list[],
                           error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_unix_getgrgid", context, status);
    if (!call)
        return;
    cell::PgoRow g;
    std::string err;
    if (!cell::pgo_by_unix_num(call.store(), cell::rgy_group, gid, g, err)) {
        *status = missing(err);
        return;
    }
    fill_group(call, g, max_num_members, group_entry, number_members, member_list, status);
}

// Finds one item by exact name and leaves the cursor on it.
void sec_rgy_pgo_get_by_name(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t pgo_name,
                             sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_pgo_get_by_name", context, status);
    if (!call)
        return;
    cell::PgoRow r;
    std::string err;
    std::string key = pgo_name ? reinterpret_cast<const char *>(pgo_name) : "";
    if (!cell::pgo_by_name(call.store(), name_domain, key, r, err)) {
        *status = missing(err);
        return;
    }
    fill_item(call.site().cell, r, pgo_item);
    // With the cursor on this item, sec_rgy_pgo_get_next goes on with the item after it.
    if (item_cursor) {
        item_cursor->position = static_cast<unsigned32>(r.seq);
        item_cursor->valid = 1;
        item_cursor->lost = 0;
    }
    *status = error_status_ok;
}

void sec_rgy_pgo_get_by_unix_num(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t scope,
                                 signed32 unix_id, boolean32, sec_rgy_cursor_t *item_cursor,
                                 sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_pgo_get_by_unix_num", context, status);
    if (!call)
        return;
    cell::PgoRow r;
    std::string err;
    // The scope is checked only once a row was found. An item outside it leaves err empty, so the
    // caller sees the same status as for an unknown number.
    if (!cell::pgo_by_unix_num(call.store(), name_domain, unix_id, r, err) ||
        !in_scope(reinterpret_cast<const char *>(scope), r.name)) {
        *status = missing(err);
        return;
    }
    fill_item(call.site().cell, r, pgo_item);
    if (name)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(name), r.name);
    if (item_cursor) {
        item_cursor->position = static_cast<unsigned32>(r.seq);
        item_cursor->valid = 1;
        item_cursor->lost = 0;
    }
    *status = error_status_ok;
}

// Returns the next item in scope after the cursor's position. The end of the items and a failed
// read both stop the search, and err decides which status is given.
void sec_rgy_pgo_get_next(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t scope,
                          sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name,
                          error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_pgo_get_next", context, status);
    if (!call)
        return;
    if (!item_cursor) {
        *status = sec_rgy_object_not_found;
        return;
    }
    if (dce_sec::cursor_lost(item_cursor, status))
        return;
    long long after = item_cursor->valid ? item_cursor->position : 0;
    cell::PgoRow r;
    std::string err;
    while (true) {
        if (!cell::pgo_after(call.store(), name_domain, after, r, err)) {
            *status = err.empty() ? sec_rgy_no_more_entries : sec_rgy_server_unavailable;
            return;
        }
        // Moving on before the scope test lets items out of scope be passed over; without it the
        // same one would come back each time.
        after = r.seq;
        if (in_scope(reinterpret_cast<const char *>(scope), r.name))
            break;
    }
    fill_item(call.site().cell, r, pgo_item);
    if (name)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(name), r.name);
    // The cursor takes the seq of the item returned, so items skipped on the way are not looked at
    // again.
    item_cursor->position = static_cast<unsigned32>(r.seq);
    item_cursor->valid = 1;
    *status = error_status_ok;
}

// Gives one batch of members and the size of the whole group. With 5 members and a maximum of 2,
// successive calls supply 2, 2 and 1 with status ok, and the fourth supplies none and reports no
// more entries.
void sec_rgy_pgo_get_members(sec_rgy_handle_t context, sec_rgy_domain_t name_domain, unsigned_char_p_t go_name,
                             sec_rgy_cursor_t *member_cursor, signed32 max_members, sec_rgy_member_t member_list[],
                             signed32 *number_supplied, signed32 *number_members, error_status_t *status)
{
    *number_supplied = 0;
    *number_members = 0;
    dce_sec::site_call call("sec_rgy_pgo_get_members", context, status);
    if (!call)
        return;
    if (!member_cursor) {
        *status = sec_rgy_object_not_found;
        return;
    }
    if (dce_sec::cursor_lost(member_cursor, status))
        return;
    std::string name = dce_sec::text_of(go_name), err;
    cell::PgoRow g;
    // Persons have no members, so that domain is refused before any read, with err still empty.
    if (name_domain == sec_rgy_domain_person || !cell::pgo_by_name(call.store(), name_domain, name, g, err)) {
        *status = missing(err);
        return;
    }
    // organisations have no member records: their member list is empty
    std::vector<std::string> all;
    // The full list is read only for its size; the batch below is read separately, since it has to
    // follow the cursor's seq.
    if (name_domain == sec_rgy_domain_group)
        all = cell::group_members(call.store(), name, err);
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    // Remembered before the cursor is marked valid below: an empty first batch is a group without
    // members and gives ok, while an empty later one is the end.
    bool positioned = member_cursor->valid != 0;
    long long after = positioned ? member_cursor->position : 0;
    cell::MemberRow m;
    signed32 n = 0;
    while (name_domain == sec_rgy_domain_group && member_list && n < max_members &&
           cell::member_after(call.store(), name, after, m, err)) {
        copy_text(member_list[n++], m.person);
        after = m.seq;
    }
    // Names may already be in the list when a read fails, but the supplied number is still 0 and
    // the cursor has not moved, so the call can be repeated.
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    *number_supplied = n;
    *number_members = static_cast<signed32>(all.size());
    member_cursor->position = static_cast<unsigned32>(after);
    member_cursor->valid = 1;
    *status = positioned && n == 0 && max_members > 0 ? sec_rgy_no_more_entries : error_status_ok;
}

} // extern "C"
