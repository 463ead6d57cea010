// Registry look-ups: accounts and groups in their UNIX form, PGO items by name, by
// UNIX number and in order, and the parsing of global names.
#include "sec/rgy_site.h"

#include <cell/registry.h>
#include <dce/rpc_fault.h>

namespace {

using dce_sec::copy_text;

// Fault check and handle check common to every look-up; false when the call must end.
bool begin(const char *call, sec_rgy_handle_t context, error_status_t *status)
{
    if (dce_fault_check(call, status))
        return false;
    if (!context) {
        *status = sec_rgy_server_unavailable;
        return false;
    }
    return true;
}

// The status of a look-up that found nothing.
error_status_t missing(const std::string &err)
{
    return err.empty() ? sec_rgy_object_not_found : sec_rgy_server_unavailable;
}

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

void fill_item(const std::string &cell, const cell::PgoRow &r, sec_rgy_pgo_item_t *item)
{
    item->id = dce_sec::item_uuid(cell, r.domain, r.unix_num);
    item->unix_num = static_cast<signed32>(r.unix_num);
    item->quota = 0;
    item->flags = 0;
    copy_text(item->fullname, r.fullname);
}

void fill_group(sec_rgy_handle_t context, const cell::PgoRow &g, signed32 max_num_members,
                sec_rgy_unix_group_t *entry, signed32 *number_members, sec_rgy_member_t member_list[],
                error_status_t *status)
{
    std::string err;
    auto members = cell::group_members(*context->store, g.name, err);
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    copy_text(entry->name, g.name);
    entry->gid = static_cast<signed32>(g.unix_num);
    std::string joined;
    for (size_t i = 0; i < members.size(); ++i) {
        if (member_list && static_cast<signed32>(i) < max_num_members)
            copy_text(member_list[i], members[i]);
        if (joined.size() + members[i].size() + 1 < sizeof entry->members)
            joined += (joined.empty() ? "" : ",") + members[i];
    }
    copy_text(entry->members, joined);
    if (number_members)
        *number_members = static_cast<signed32>(members.size());
    *status = error_status_ok;
}

bool in_scope(const char *scope, const std::string &name)
{
    if (!scope || !*scope)
        return true;
    std::string s = scope;
    return name == s || name.rfind(s + "/", 0) == 0;
}

} // namespace

extern "C" {

void sec_rgy_unix_getpwnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           sec_rgy_cursor_t *item_cursor, sec_rgy_unix_passwd_t *pwd_entry,
                           error_status_t *status)
{
    if (!begin("sec_rgy_unix_getpwnam", context, status))
        return;
    cell::AccountRow a;
    std::string err;
    std::string key(reinterpret_cast<const char *>(name), name ? name_len : 0);
    if (!cell::account_by_name(*context->store, key, a, err)) {
        *status = missing(err);
        return;
    }
    fill_passwd(a, pwd_entry);
    if (item_cursor)
        item_cursor->valid = 0;
    *status = error_status_ok;
}

void sec_rgy_unix_getpwuid(sec_rgy_handle_t context, signed32 uid, sec_rgy_cursor_t *item_cursor,
                           sec_rgy_unix_passwd_t *pwd_entry, error_status_t *status)
{
    if (!begin("sec_rgy_unix_getpwuid", context, status))
        return;
    cell::AccountRow a;
    std::string err;
    if (!cell::account_by_uid(*context->store, uid, a, err)) {
        *status = missing(err);
        return;
    }
    fill_passwd(a, pwd_entry);
    if (item_cursor)
        item_cursor->valid = 0;
    *status = error_status_ok;
}

void sec_rgy_unix_getgrnam(sec_rgy_handle_t context, unsigned_char_p_t name, unsigned32 name_len,
                           signed32 max_num_members, sec_rgy_cursor_t *,
                           sec_rgy_unix_group_t *group_entry, signed32 *number_members,
                           sec_rgy_member_t member_list[], error_status_t *status)
{
    if (!begin("sec_rgy_unix_getgrnam", context, status))
        return;
    cell::PgoRow g;
    std::string err;
    std::string key(reinterpret_cast<const char *>(name), name ? name_len : 0);
    if (!cell::pgo_by_name(*context->store, cell::rgy_group, key, g, err)) {
        *status = missing(err);
        return;
    }
    fill_group(context, g, max_num_members, group_entry, number_members, member_list, status);
}

void sec_rgy_unix_getgrgid(sec_rgy_handle_t context, signed32 gid, signed32 max_num_members,
                           sec_rgy_cursor_t *, sec_rgy_unix_group_t *group_entry,
                           signed32 *number_members, sec_rgy_member_t member_list[],
                           error_status_t *status)
{
    if (!begin("sec_rgy_unix_getgrgid", context, status))
        return;
    cell::PgoRow g;
    std::string err;
    if (!cell::pgo_by_unix_num(*context->store, cell::rgy_group, gid, g, err)) {
        *status = missing(err);
        return;
    }
    fill_group(context, g, max_num_members, group_entry, number_members, member_list, status);
}

void sec_rgy_pgo_get_by_name(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                             unsigned_char_p_t pgo_name, sec_rgy_cursor_t *item_cursor,
                             sec_rgy_pgo_item_t *pgo_item, error_status_t *status)
{
    if (!begin("sec_rgy_pgo_get_by_name", context, status))
        return;
    cell::PgoRow r;
    std::string err;
    std::string key = pgo_name ? reinterpret_cast<const char *>(pgo_name) : "";
    if (!cell::pgo_by_name(*context->store, name_domain, key, r, err)) {
        *status = missing(err);
        return;
    }
    fill_item(context->cell, r, pgo_item);
    if (item_cursor) {
        item_cursor->position = static_cast<unsigned32>(r.seq);
        item_cursor->valid = 1;
    }
    *status = error_status_ok;
}

void sec_rgy_pgo_get_by_unix_num(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                                 unsigned_char_p_t scope, signed32 unix_id, boolean32,
                                 sec_rgy_cursor_t *item_cursor, sec_rgy_pgo_item_t *pgo_item,
                                 sec_rgy_name_t name, error_status_t *status)
{
    if (!begin("sec_rgy_pgo_get_by_unix_num", context, status))
        return;
    cell::PgoRow r;
    std::string err;
    if (!cell::pgo_by_unix_num(*context->store, name_domain, unix_id, r, err) ||
        !in_scope(reinterpret_cast<const char *>(scope), r.name)) {
        *status = missing(err);
        return;
    }
    fill_item(context->cell, r, pgo_item);
    if (name)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(name), r.name);
    if (item_cursor) {
        item_cursor->position = static_cast<unsigned32>(r.seq);
        item_cursor->valid = 1;
    }
    *status = error_status_ok;
}

void sec_rgy_pgo_get_next(sec_rgy_handle_t context, sec_rgy_domain_t name_domain,
                          unsigned_char_p_t scope, sec_rgy_cursor_t *item_cursor,
                          sec_rgy_pgo_item_t *pgo_item, sec_rgy_name_t name, error_status_t *status)
{
    if (!begin("sec_rgy_pgo_get_next", context, status))
        return;
    long long after = item_cursor->valid ? item_cursor->position : 0;
    cell::PgoRow r;
    std::string err;
    while (true) {
        if (!cell::pgo_after(*context->store, name_domain, after, r, err)) {
            *status = err.empty() ? sec_rgy_no_more_entries : sec_rgy_server_unavailable;
            return;
        }
        after = r.seq;
        if (in_scope(reinterpret_cast<const char *>(scope), r.name))
            break;
    }
    fill_item(context->cell, r, pgo_item);
    if (name)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(name), r.name);
    item_cursor->position = static_cast<unsigned32>(r.seq);
    item_cursor->valid = 1;
    *status = error_status_ok;
}

void sec_id_parse_name(sec_rgy_handle_t context, unsigned_char_p_t global_name,
                       unsigned_char_p_t cell_namep, uuid_t *cell_idp,
                       unsigned_char_p_t princ_namep, uuid_t *princ_idp, error_status_t *status)
{
    if (!begin("sec_id_parse_name", context, status))
        return;
    std::string name = global_name ? reinterpret_cast<const char *>(global_name) : "";
    std::string cell = context->cell, princ = name;
    if (name.rfind("/.:/", 0) == 0) {
        princ = name.substr(4);
    } else if (name.rfind("/.../", 0) == 0) {
        size_t slash = name.find('/', 5);
        cell = name.substr(0, slash);
        princ = slash == std::string::npos ? "" : name.substr(slash + 1);
    }
    if (cell_namep)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(cell_namep), cell);
    if (princ_namep)
        copy_text(*reinterpret_cast<sec_rgy_name_t *>(princ_namep), princ);
    *status = error_status_ok;
    if (cell_idp)
        *cell_idp = dce_sec::cell_uuid(cell);
    if (!princ_idp)
        return;
    cell::PgoRow r;
    std::string err;
    if (cell != context->cell || !cell::pgo_by_name(*context->store, cell::rgy_person, princ, r, err)) {
        *status = missing(err);
        return;
    }
    *princ_idp = dce_sec::item_uuid(cell, cell::rgy_person, r.unix_num);
}

} // extern "C"
