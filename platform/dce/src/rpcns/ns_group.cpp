// RPC groups: one RPC_Group value per member name.
#include "ns_internal.h"

#include <dce/rpc_fault.h>

using namespace dce::ns;

namespace {

// Canonical group and member names; the member is stored as its full name.
unsigned32 names(unsigned32 gs, unsigned_char_p_t group, unsigned32 ms, unsigned_char_p_t member, std::string &g,
                 std::string &m)
{
    // The group stays cell-relative because it is used to look up the entry, while the member
    // becomes a full name because that is the form stored. The first failing conversion decides
    // the status.
    unsigned32 st = canonical(gs, group, g);
    if (st == rpc_s_ok)
        st = canonical(ms, member, m);
    if (st == rpc_s_ok)
        m = full_name(m);
    return st;
}

// the member value as stored, for an entry name in any accepted form
bool same_member(const std::string &stored, const std::string &want)
{
    // Both sides are converted first, so in the cell "/.../c" a stored "/.../c/a" equals "/.:/a".
    // A stored value that is not a valid name in this cell matches nothing.
    std::string a, b;
    return canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(stored.c_str()), a) == rpc_s_ok &&
           canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(want.c_str()), b) == rpc_s_ok &&
           a == b;
}

} // namespace

extern "C" {

// Creates the group entry when it is missing, so adding a first member is also how a group comes
// into being. The parent directory must already exist.
void rpc_ns_group_mbr_add(unsigned32 gs, unsigned_char_p_t group, unsigned32 ms, unsigned_char_p_t member,
                          unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_group_mbr_add", status))
        return;
    std::string g, m, err;
    if ((*status = names(gs, group, ms, member, g, m)) != rpc_s_ok)
        return;
    auto s = open_store(true, *status);
    if (!s)
        return;
    through_links(*s, g); // a link inside the name leads to the entry
    // Entry creation, the duplicate check and the new value run inside one transaction. The
    // function given to it returns false on failure and leaves the reason in *status.
    bool ok = s->transaction(
        [&](std::string &) {
            if ((*status = make_rpc_entry(*s, g, class_group)) != rpc_s_ok)
                return false;
            // Adding a member that is already there succeeds without storing a second value.
            for (const auto &v : cell::ns_values(*s, g, attr_group, err))
                if (same_member(v, m))
                    return true;
            if (cell::ns_add_value(*s, g, attr_group, m, false, err) != cell::NsResult::ok) {
                *status = rpc_s_name_service_unavailable;
                return false;
            }
            return true;
        },
        err);
    // The transaction can fail although no step inside it set a status; the caller must not see
    // rpc_s_ok then.
    if (!ok && *status == rpc_s_ok)
        *status = rpc_s_name_service_unavailable;
}

void rpc_ns_group_mbr_remove(unsigned32 gs, unsigned_char_p_t group, unsigned32 ms, unsigned_char_p_t member,
                             unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_group_mbr_remove", status))
        return;
    std::string g, m, err;
    if ((*status = names(gs, group, ms, member, g, m)) != rpc_s_ok)
        return;
    // Opened as a reader although a value will be removed: without a store there is no group, and
    // the status is then rpc_s_entry_not_found.
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, g); // a link inside the name leads to the entry
    cell::NsEntry e;
    if (!cell::ns_find(*s, g, e, err)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    // Compares by name but removes by the stored value v, since its spelling may differ from the
    // name given. The search ends at the first match. When nothing matches, the status is the same
    // as for a missing group.
    for (const auto &v : cell::ns_values(*s, g, attr_group, err))
        if (same_member(v, m)) {
            *status = cell::ns_remove_value(*s, g, attr_group, &v, err) == cell::NsResult::ok
                          ? rpc_s_ok
                          : rpc_s_name_service_unavailable;
            return;
        }
    *status = rpc_s_entry_not_found;
}

void rpc_ns_group_delete(unsigned32 gs, unsigned_char_p_t group, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_group_delete", status))
        return;
    std::string g, err;
    if ((*status = canonical(gs, group, g)) != rpc_s_ok)
        return;
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, g); // a link inside the name leads to the entry
    cell::NsEntry e;
    if (!cell::ns_find(*s, g, e, err)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    // An entry without members is not treated as a group, so deleting the same group twice reports
    // rpc_s_not_rpc_entry the second time.
    if (cell::ns_values(*s, g, attr_group, err).empty()) {
        *status = rpc_s_not_rpc_entry;
        return;
    }
    *status = cell::ns_remove_value(*s, g, attr_group, nullptr, err) == cell::NsResult::ok
                  ? rpc_s_ok
                  : rpc_s_name_service_unavailable;
}

void rpc_ns_group_mbr_inq_begin(unsigned32 gs, unsigned_char_p_t group, unsigned32 ms, rpc_ns_handle_t *ctx,
                                unsigned32 *status)
{
    *ctx = nullptr;
    if (dce_fault_check("rpc_ns_group_mbr_inq_begin", status))
        return;
    std::string g, err;
    if ((*status = canonical(gs, group, g)) != rpc_s_ok)
        return;
    // The member syntax is only checked here; members are later returned in their stored form.
    if (ms != rpc_c_ns_syntax_default && ms != rpc_c_ns_syntax_dce) {
        *status = rpc_s_unsupported_name_syntax;
        return;
    }
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, g); // a link inside the name leads to the entry
    cell::NsEntry e;
    // Follows a link at the end of the name as well, whereas adding, removing and deleting follow
    // only links inside it.
    if ((*status = resolve(*s, g, e)) != rpc_s_ok)
        return;
    // All values are copied into the context now, so later calls need no store and do not see
    // changes made in between.
    auto *h = new_context(1);
    for (const auto &v : cell::ns_values(*s, g, attr_group, err)) {
        std::string m;
        // Both lists grow together, so one position serves for both. A malformed value keeps its
        // place with an empty text and is reported when its turn comes.
        h->bad.push_back(!decode_member(v, m));
        h->texts.push_back(m);
    }
    *ctx = h;
}

void rpc_ns_group_mbr_inq_next(rpc_ns_handle_t h, unsigned_char_p_t *member, unsigned32 *status)
{
    *member = nullptr;
    if (dce_fault_check("rpc_ns_group_mbr_inq_next", status))
        return;
    if (!valid_context(h, 1)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    if (h->pos >= h->texts.size()) {
        *status = rpc_s_no_more_members;
        return;
    }
    // The position moves on before the value is judged, so a malformed member is reported once and
    // the next call continues behind it.
    std::size_t i = h->pos++;
    if (h->bad[i]) {
        *status = rpc_s_ns_bad_value;
        return;
    }
    *member = reinterpret_cast<unsigned_char_p_t>(dup_text(h->texts[i]));
    *status = *member ? rpc_s_ok : rpc_s_no_memory;
}

void rpc_ns_group_mbr_inq_done(rpc_ns_handle_t *h, unsigned32 *status) { free_context(h, status); }

} // extern "C"
