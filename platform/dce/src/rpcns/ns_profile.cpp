// RPC profiles: one RPC_Profile value per element.
#include "ns_internal.h"

#include <dce/rpc_fault.h>

#include <cstring>

using namespace dce::ns;

namespace {

// Versions must agree exactly, so 1.0 and 1.1 of one interface are separate elements.
bool same_if(const rpc_if_id_t &a, const rpc_if_id_t &b)
{
    return std::memcmp(&a.uuid, &b.uuid, sizeof a.uuid) == 0 && a.vers_major == b.vers_major &&
           a.vers_minor == b.vers_minor;
}

// Compares two names after conversion, so a full and a cell-relative spelling of one entry are
// equal. A name that cannot be converted equals nothing, not even itself.
bool same_name(const std::string &a, const std::string &b)
{
    std::string x, y;
    return canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(a.c_str()), x) == rpc_s_ok &&
           canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(b.c_str()), y) == rpc_s_ok && x == y;
}

// The UUID must match under every option. When version 2.1 is wanted, upto accepts 1.9, 2.0 and
// 2.1 but not 2.2, while major_only accepts any 2.x.
bool vers_match(const rpc_if_id_t &have, const rpc_if_id_t &want, unsigned32 option)
{
    if (std::memcmp(&have.uuid, &want.uuid, sizeof want.uuid) != 0)
        return false;
    switch (option) {
    case rpc_c_vers_all:
        return true;
    case rpc_c_vers_exact:
        return have.vers_major == want.vers_major && have.vers_minor == want.vers_minor;
    case rpc_c_vers_major_only:
        return have.vers_major == want.vers_major;
    case rpc_c_vers_upto:
        return have.vers_major < want.vers_major ||
               (have.vers_major == want.vers_major && have.vers_minor <= want.vers_minor);
    // The remaining option is compatibility: same major version and at least the wanted minor. For
    // 2.1 that accepts 2.1 and 2.3 but neither 2.0 nor 3.1.
    default:
        return have.vers_major == want.vers_major && have.vers_minor >= want.vers_minor;
    }
}

} // namespace

extern "C" {

// Adds an element or replaces the one with the same interface and member, creating the profile
// entry when needed.
void rpc_ns_profile_elt_add(unsigned32 ps, unsigned_char_p_t profile, rpc_if_id_p_t if_id, unsigned32 ms,
                            unsigned_char_p_t member, unsigned32 priority, unsigned_char_p_t annotation,
                            unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_profile_elt_add", status))
        return;
    std::string p, m, err;
    if ((*status = canonical(ps, profile, p)) != rpc_s_ok || (*status = canonical(ms, member, m)) != rpc_s_ok)
        return;
    ProfileElt elt;
    // Without an interface the identifier stays all zero, which marks the profile's default
    // element.
    if (if_id)
        elt.if_id = *if_id;
    elt.priority = priority;
    elt.member = full_name(m);
    elt.annotation = annotation ? reinterpret_cast<const char *>(annotation) : "";
    // Checked before the store is opened, so a bad argument changes nothing. An annotation of 254
    // characters plus its zero gives 255, the largest length encode_profile can store in one
    // octet.
    if (priority > 7 || elt.annotation.size() > 254) {
        *status = rpc_s_invalid_arg;
        return;
    }
    auto s = open_store(true, *status);
    if (!s)
        return;
    through_links(*s, p); // a link inside the name leads to the entry
    // Removing the old element and adding the new one belong to one transaction.
    bool ok = s->transaction(
        [&](std::string &) {
            if ((*status = make_rpc_entry(*s, p, class_profile)) != rpc_s_ok)
                return false;
            // An element with the same interface, version and member is removed first, so adding
            // it again updates its priority and annotation instead of leaving two. Malformed
            // values do not match and stay where they are.
            for (const auto &v : cell::ns_values(*s, p, attr_profile, err)) {
                ProfileElt old;
                if (decode_profile(v, old) && same_if(old.if_id, elt.if_id) && same_name(old.member, elt.member) &&
                    cell::ns_remove_value(*s, p, attr_profile, &v, err) != cell::NsResult::ok)
                    return false;
            }
            return cell::ns_add_value(*s, p, attr_profile, encode_profile(elt), false, err) == cell::NsResult::ok;
        },
        err);
    // Covers a failed removal or addition, neither of which sets a status, as well as a failure of
    // the transaction itself.
    if (!ok && *status == rpc_s_ok)
        *status = rpc_s_name_service_unavailable;
}

void rpc_ns_profile_elt_remove(unsigned32 ps, unsigned_char_p_t profile, rpc_if_id_p_t if_id, unsigned32 ms,
                               unsigned_char_p_t member, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_profile_elt_remove", status))
        return;
    std::string p, m, err;
    if ((*status = canonical(ps, profile, p)) != rpc_s_ok || (*status = canonical(ms, member, m)) != rpc_s_ok)
        return;
    // A missing interface selects the default element, in the same way as when one is added.
    rpc_if_id_t want{};
    if (if_id)
        want = *if_id;
    // Opening as a reader makes a missing store look like a missing profile.
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, p); // a link inside the name leads to the entry
    cell::NsEntry e;
    if (!cell::ns_find(*s, p, e, err)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    // Priority and annotation play no part in the match. Removal uses the stored value v, because
    // a freshly encoded one could differ in those fields.
    for (const auto &v : cell::ns_values(*s, p, attr_profile, err)) {
        ProfileElt old;
        if (decode_profile(v, old) && same_if(old.if_id, want) && same_name(old.member, m)) {
            *status = cell::ns_remove_value(*s, p, attr_profile, &v, err) == cell::NsResult::ok
                          ? rpc_s_ok
                          : rpc_s_name_service_unavailable;
            return;
        }
    }
    *status = rpc_s_entry_not_found;
}

void rpc_ns_profile_delete(unsigned32 ps, unsigned_char_p_t profile, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_profile_delete", status))
        return;
    std::string p, err;
    if ((*status = canonical(ps, profile, p)) != rpc_s_ok)
        return;
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, p); // a link inside the name leads to the entry
    cell::NsEntry e;
    if (!cell::ns_find(*s, p, e, err)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    // An entry without elements does not count as a profile. Otherwise the whole attribute is
    // removed below, and the entry and its class attributes stay.
    if (cell::ns_values(*s, p, attr_profile, err).empty()) {
        *status = rpc_s_not_rpc_entry;
        return;
    }
    *status = cell::ns_remove_value(*s, p, attr_profile, nullptr, err) == cell::NsResult::ok
                  ? rpc_s_ok
                  : rpc_s_name_service_unavailable;
}

void rpc_ns_profile_elt_inq_begin(unsigned32 ps, unsigned_char_p_t profile, unsigned32 inquiry_type,
                                  rpc_if_id_p_t if_id, unsigned32 vers_option, unsigned32 ms, unsigned_char_p_t member,
                                  rpc_ns_handle_t *ctx, unsigned32 *status)
{
    *ctx = nullptr;
    if (dce_fault_check("rpc_ns_profile_elt_inq_begin", status))
        return;
    std::string p, m, err;
    if ((*status = canonical(ps, profile, p)) != rpc_s_ok)
        return;
    // Matching by both sets both flags, so the filters below combine without a case of their own.
    bool by_if = inquiry_type == rpc_c_profile_match_by_if || inquiry_type == rpc_c_profile_match_by_both;
    bool by_mbr = inquiry_type == rpc_c_profile_match_by_mbr || inquiry_type == rpc_c_profile_match_by_both;
    // A range test, which relies on the default-element type having the lowest value and
    // match-by-both the highest.
    if (inquiry_type < rpc_c_profile_default_elt || inquiry_type > rpc_c_profile_match_by_both) {
        *status = rpc_s_invalid_inquiry_type;
        return;
    }
    // The interface and version option matter only when matching by interface. A missing interface
    // gives rpc_s_invalid_arg, an option out of range rpc_s_invalid_vers_option.
    if ((by_if && !if_id) || (by_if && (vers_option < rpc_c_vers_all || vers_option > rpc_c_vers_upto))) {
        *status = by_if && if_id ? rpc_s_invalid_vers_option : rpc_s_invalid_arg;
        return;
    }
    // The member name is converted only when it takes part in the match; otherwise it may be null.
    if (by_mbr && (*status = canonical(ms, member, m)) != rpc_s_ok)
        return;
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, p); // a link inside the name leads to the entry
    cell::NsEntry e;
    // Follows a link at the end of the name too, so a profile can be read through a soft link.
    if ((*status = resolve(*s, p, e)) != rpc_s_ok)
        return;
    // The filters run once, here. The context holds copies of the selected elements, and the next
    // calls only step through them.
    auto *h = new_context(3);
    for (const auto &v : cell::ns_values(*s, p, attr_profile, err)) {
        ProfileElt elt;
        if (!decode_profile(v, elt)) {
            // A malformed value cannot be tested against the filters, so it is kept whatever the
            // inquiry asks for and reported when its turn comes.
            h->elts.emplace_back(false, elt);
            continue;
        }
        bool keep = true;
        // Only the UUID is tested, so the version of a default element does not matter.
        if (inquiry_type == rpc_c_profile_default_elt)
            keep = is_nil(elt.if_id.uuid);
        if (by_if)
            keep = keep && vers_match(elt.if_id, *if_id, vers_option);
        // Starts from the result of the interface test, so when both are asked for an element must
        // pass both.
        if (by_mbr)
            keep = keep && same_name(elt.member, m);
        if (keep)
            h->elts.emplace_back(true, elt);
    }
    *ctx = h;
}

void rpc_ns_profile_elt_inq_next(rpc_ns_handle_t h, rpc_if_id_t *if_id, unsigned_char_p_t *member, unsigned32 *priority,
                                 unsigned_char_p_t *annotation, unsigned32 *status)
{
    // The output texts are cleared before any check, so an early return leaves no stale pointers.
    // Every output except the status may be null when the caller does not want it.
    if (member)
        *member = nullptr;
    if (annotation)
        *annotation = nullptr;
    if (dce_fault_check("rpc_ns_profile_elt_inq_next", status))
        return;
    if (!valid_context(h, 3)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    if (h->pos >= h->elts.size()) {
        *status = rpc_s_no_more_elements;
        return;
    }
    // Refers to the element inside the context and moves the position on at once, so a malformed
    // element does not block the ones after it.
    const auto &[good, elt] = h->elts[h->pos++];
    if (!good) {
        *status = rpc_s_ns_bad_value;
        return;
    }
    if (if_id)
        *if_id = elt.if_id;
    if (priority)
        *priority = elt.priority;
    // The texts are copies, so they stay valid after the inquiry is done.
    if (member)
        *member = reinterpret_cast<unsigned_char_p_t>(dup_text(elt.member));
    if (annotation)
        *annotation = reinterpret_cast<unsigned_char_p_t>(dup_text(elt.annotation));
    *status = rpc_s_ok;
}

void rpc_ns_profile_elt_inq_done(rpc_ns_handle_t *h, unsigned32 *status) { free_context(h, status); }

} // extern "C"
