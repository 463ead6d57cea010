// Accounts: look-up and enumeration, project lists, and password changes.
#include "sec/rgy_policy.h"

#include <cell/registry.h>

#include <cstddef>
#include <cstring>
#include <ctime>

namespace {

using dce_sec::copy_text;
using dce_sec::missing;
using dce_sec::text_of;

// The structures are filled here and handed to callers whole, so a changed field or packing option
// has to fail the build rather than shift data at run time.
static_assert(sizeof(sec_rgy_acct_user_t) == 800, "user part as the account records carry it");
// The total size alone would not catch two fields trading places, so the offsets near the end are
// pinned as well.
static_assert(offsetof(sec_rgy_acct_user_t, passwd_version) == 772 && offsetof(sec_rgy_acct_user_t, passwd) == 784,
              "user part layout");
static_assert(sizeof(sec_rgy_plcy_t) == 20, "policy as the account records carry it");
static_assert(sizeof(sec_rgy_login_name_t) == 3075, "login name as the account records carry it");

// A text that held a secret, wiped before it is freed.
struct secret {
    std::string text;
    // A null record, a key of another type or a null plain pointer leaves the text empty, so an
    // empty text alone does not tell whether a password came with the call.
    explicit secret(const sec_passwd_rec_t *rec)
    {
        if (rec && rec->key.key_type == sec_passwd_plain && rec->key.tagged_union.plain)
            text = reinterpret_cast<const char *>(rec->key.tagged_union.plain);
    }
    // Tells a password that is present but empty from one that is absent; it must be asked about
    // the same record the object was built from.
    bool given(const sec_passwd_rec_t *rec) const
    {
        return rec && rec->key.key_type == sec_passwd_plain && rec->key.tagged_union.plain;
    }
    // explicit_bzero is used because a plain memset on memory about to be freed may be dropped by
    // the optimiser.
    ~secret() { explicit_bzero(text.data(), text.size()); }
    // Declaring the copies deleted also leaves no implicit move, so the text stays in the one
    // buffer that the destructor wipes.
    secret(const secret &) = delete;
    secret &operator=(const secret &) = delete;
};

// A time for a 32-bit field: one beyond its range is the latest it holds.
sec_timeval_sec_t time32(long long t) { return static_cast<sec_timeval_sec_t>(t > 0x7fffffff ? 0x7fffffff : t); }

// Each output pointer may be null, and then that part is skipped. Everything comes from the row
// and the cell name; the store is not read again.
void fill_account(const std::string &cell, const cell::AccountRow &a, sec_rgy_login_name_t *name_result,
                  sec_rgy_sid_t *id_sid, sec_rgy_unix_sid_t *unix_sid, sec_rgy_acct_key_t *key_parts,
                  sec_rgy_acct_user_t *user_part, sec_rgy_acct_admin_t *admin_part)
{
    if (name_result) {
        copy_text(name_result->pname, a.name);
        copy_text(name_result->gname, a.group);
        copy_text(name_result->oname, a.org);
    }
    if (id_sid) {
        // The UUIDs are computed from the cell, the domain and the UNIX number, so they need no
        // look-up and agree with what sec_id_parse_name gives for the same person.
        id_sid->person = dce_sec::item_uuid(cell, cell::rgy_person, a.uid);
        id_sid->group = dce_sec::item_uuid(cell, cell::rgy_group, a.gid);
        id_sid->org = dce_sec::item_uuid(cell, cell::rgy_org, a.oid);
    }
    if (unix_sid)
        *unix_sid = {static_cast<signed32>(a.uid), static_cast<signed32>(a.gid), static_cast<signed32>(a.oid)};
    if (key_parts)
        *key_parts = sec_rgy_acct_key_person;
    // The part is zeroed first, so fields not set below reach the caller as zeros instead of
    // whatever its buffer held.
    if (user_part) {
        *user_part = {};
        copy_text(user_part->gecos, a.gecos);
        copy_text(user_part->homedir, a.home);
        copy_text(user_part->shell, a.shell);
        user_part->passwd_version = static_cast<unsigned32>(a.pw_version);
        user_part->passwd_dtm = time32(a.pw_changed);
        // An account that must change its password is reported by the absence of the valid flag,
        // not by a flag of its own.
        user_part->flags = a.must_change ? 0 : sec_rgy_acct_user_passwd_valid;
        // The stored password never goes out through this part; callers see a lone asterisk.
        copy_text(user_part->passwd, "*");
    }
    if (admin_part) {
        *admin_part = {};
        // Only the cell of the creator and last changer is filled; the rest of both identities
        // stays zero. The change date below is the time of the password change.
        admin_part->creator.cell = dce_sec::cell_uuid(cell);
        admin_part->last_changer.cell = dce_sec::cell_uuid(cell);
        admin_part->change_date = time32(a.pw_changed);
        admin_part->expiration_date = time32(a.expires);
        admin_part->flags = sec_rgy_acct_admin_valid | sec_rgy_acct_admin_server | sec_rgy_acct_admin_client;
    }
}

// An empty wanted part matches everything; otherwise the whole name must be equal. Wanted "staff"
// accepts "staff" but not "staff2".
bool part_matches(const unsigned char (&want)[sizeof(sec_rgy_name_t)], const std::string &have)
{
    std::string w = text_of(want);
    return w.empty() || w == have;
}

} // namespace

extern "C" {

// With a person name this is a direct look-up, and group and organisation only confirm the account
// found. Without one it steps through the accounts from the cursor, with group and organisation as
// filters.
void sec_rgy_acct_lookup(sec_rgy_handle_t context, sec_rgy_login_name_t *name_key, sec_rgy_cursor_t *account_cursor,
                         sec_rgy_login_name_t *name_result, sec_rgy_sid_t *id_sid, sec_rgy_unix_sid_t *unix_sid,
                         sec_rgy_acct_key_t *key_parts, sec_rgy_acct_user_t *user_part,
                         sec_rgy_acct_admin_t *admin_part, error_status_t *status)
{
    dce_sec::site_call call("sec_rgy_acct_lookup", context, status);
    if (!call)
        return;
    std::string pname = name_key ? text_of(name_key->pname) : "";
    cell::AccountRow a;
    std::string err;
    if (!pname.empty()) {
        cell::PgoRow p;
        // The person is looked up before the account so that an unknown name and a known person
        // without a matching account get different statuses.
        if (!cell::pgo_by_name(call.store(), cell::rgy_person, pname, p, err)) {
            *status = missing(err);
            return;
        }
        // The order of the tests matters: the row is compared only once account_by_name has filled
        // it. A group or organisation that differs leaves err empty and so ends as no more
        // entries.
        if (!cell::account_by_name(call.store(), pname, a, err) || !part_matches(name_key->gname, a.group) ||
            !part_matches(name_key->oname, a.org)) {
            *status = err.empty() ? sec_rgy_no_more_entries : sec_rgy_server_unavailable;
            return;
        }
    } else {
        if (!account_cursor) {
            *status = sec_rgy_object_not_found;
            return;
        }
        if (dce_sec::cursor_lost(account_cursor, status))
            return;
        // A cursor not yet valid starts at 0, before the first account.
        long long after = account_cursor->valid ? account_cursor->position : 0;
        while (true) {
            if (!cell::account_after(call.store(), after, a, err)) {
                *status = err.empty() ? sec_rgy_no_more_entries : sec_rgy_server_unavailable;
                return;
            }
            // The position moves on before the filter is tried; otherwise an account that does not
            // match would be fetched again without end.
            after = a.seq;
            if (!name_key || (part_matches(name_key->gname, a.group) && part_matches(name_key->oname, a.org)))
                break;
        }
    }
    // A look-up by name sets the cursor too, so a later call without a name goes on from the
    // account after this one.
    if (account_cursor) {
        account_cursor->position = static_cast<unsigned32>(a.seq);
        account_cursor->valid = 1;
        account_cursor->lost = 0;
    }
    fill_account(call.site().cell, a, name_result, id_sid, unix_sid, key_parts, user_part, admin_part);
    *status = error_status_ok;
}

// Supplies the account's groups in batches. With groups at seq 3, 7 and 9 and max_number 2, the
// first call gives 3 and 7 with status ok, and the second gives 9 together with no more entries.
// The end is thus reported along with the last groups, not by an extra empty call.
void sec_rgy_acct_get_projlist(sec_rgy_handle_t context, sec_rgy_login_name_t *account_name,
                               sec_rgy_cursor_t *projlist_cursor, signed32 max_number, signed32 *supplied_number,
                               uuid_t id_projlist[], signed32 unix_projlist[], signed32 *num_projects,
                               error_status_t *status)
{
    *supplied_number = 0;
    if (num_projects)
        *num_projects = 0;
    dce_sec::site_call call("sec_rgy_acct_get_projlist", context, status);
    if (!call)
        return;
    if (!projlist_cursor || !account_name) {
        *status = sec_rgy_object_not_found;
        return;
    }
    if (dce_sec::cursor_lost(projlist_cursor, status))
        return;
    std::string name = text_of(account_name->pname), err;
    cell::AccountRow a;
    if (!cell::account_by_name(call.store(), name, a, err)) {
        *status = missing(err);
        return;
    }
    std::vector<cell::MemberRow> groups;
    cell::MemberRow m;
    // The loop ends both at the last membership and on a failed read; only err tells them apart,
    // so it is checked before the list is used.
    for (long long after = 0; cell::membership_after(call.store(), name, after, m, err); after = m.seq)
        groups.push_back(m);
    if (!err.empty()) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    long long after = projlist_cursor->valid ? projlist_cursor->position : 0;
    size_t i = 0;
    // Resuming goes by seq rather than by index, so memberships removed between two calls do not
    // make the next batch skip others.
    while (i < groups.size() && groups[i].seq <= after)
        ++i;
    signed32 n = 0;
    // A max_number of zero or less supplies nothing and leaves the cursor's position where it was.
    for (; i < groups.size() && n < max_number; ++i, ++n) {
        if (id_projlist)
            id_projlist[n] = dce_sec::item_uuid(call.site().cell, cell::rgy_group, groups[i].gid);
        if (unix_projlist)
            unix_projlist[n] = static_cast<signed32>(groups[i].gid);
        after = groups[i].seq;
    }
    *supplied_number = n;
    // The total counts all groups of the account, not just those in this batch.
    if (num_projects)
        *num_projects = static_cast<signed32>(groups.size());
    projlist_cursor->position = static_cast<unsigned32>(after);
    projlist_cursor->valid = 1;
    *status = i < groups.size() ? error_status_ok : sec_rgy_no_more_entries;
}

// The checks run from cheap to costly: writable site, known principal, both passwords present,
// account, policy, and only then the change itself. The version stays 0 unless the change
// succeeds.
void sec_rgy_acct_passwd(sec_rgy_handle_t context, sec_rgy_login_name_t *login_name, sec_passwd_rec_t *caller_key,
                         sec_passwd_rec_t *new_key, sec_passwd_type_t, unsigned32 *new_key_version,
                         error_status_t *status)
{
    if (new_key_version)
        *new_key_version = 0;
    dce_sec::site_call call("sec_rgy_acct_passwd", context, status);
    if (!call)
        return;
    if (call.site().readonly) {
        *status = sec_rgy_server_unavailable;
        return;
    }
    if (call.site().principal.empty()) { // no one to check the change against
        *status = sec_rgy_not_authorized;
        return;
    }
    // Both texts are wiped by their destructors on every return below.
    secret old_pw(caller_key), new_pw(new_key);
    if (!old_pw.given(caller_key) || !new_pw.given(new_key)) {
        *status = sec_rgy_passwd_invalid;
        return;
    }
    std::string target = login_name ? text_of(login_name->pname) : "", err;
    cell::AccountRow a;
    if (!cell::account_by_name(call.store(), target, a, err)) {
        *status = missing(err);
        return;
    }
    sec_rgy_plcy_t policy{};
    // The policy is that of the target account's organisation, not the caller's. effective_policy
    // has already set the status when it fails.
    if (!dce_sec::effective_policy(call.store(), a.org, policy, status))
        return;
    *status = dce_sec::password_fits(policy, new_pw.text);
    if (*status != error_status_ok)
        return;
    long long version = 0;
    // The principal and the target are passed separately, since the one making the change need not
    // be the account being changed.
    switch (cell::account_change_password(call.store(), call.site().principal, old_pw.text, target, new_pw.text,
                                          std::time(nullptr), version, err)) {
    case cell::PasswdChange::ok:
        if (new_key_version)
            *new_key_version = static_cast<unsigned32>(version);
        *status = error_status_ok;
        break;
    case cell::PasswdChange::caller_key_wrong:
        *status = sec_rgy_passwd_invalid;
        break;
    // Both cases give the caller the same status.
    case cell::PasswdChange::caller_unknown:
    case cell::PasswdChange::not_permitted:
        *status = sec_rgy_not_authorized;
        break;
    case cell::PasswdChange::no_account:
        *status = sec_rgy_object_not_found;
        break;
    case cell::PasswdChange::failed:
        *status = sec_rgy_server_unavailable;
        break;
    }
}

} // extern "C"
