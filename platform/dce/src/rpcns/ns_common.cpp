// Entry names, the store and attribute values of the name service.
#include "ns_internal.h"

#include <dce/rpc_fault.h>

#include <cell/namespace_values.h>

#include <dce/dce_cf.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dce::ns {

// Failure and an unset name both come back as an empty string, which callers test for. The C
// string is freed here after it has been copied.
std::string cell_name()
{
    char *cell = nullptr;
    unsigned32 st;
    dce_cf_get_cell_name(&cell, &st);
    std::string out = cell && st == 0 ? cell : "";
    std::free(cell);
    return out;
}

// Accepts three forms. With the cell "/.../c", "/.../c/a" becomes "/.:/a", a relative "a/b"
// becomes "/.:/a/b", and a name already starting with "/.:" is kept. out is written only on
// success.
unsigned32 canonical(unsigned32 syntax, const unsigned char *name, std::string &out, const std::string *known_cell)
{
    if (syntax != rpc_c_ns_syntax_default && syntax != rpc_c_ns_syntax_dce)
        return rpc_s_unsupported_name_syntax;
    if (!name || !*name)
        return rpc_s_incomplete_name;
    std::string_view n = reinterpret_cast<const char *>(name);
    // Trailing slashes are dropped so that "/.:/a/" and "/.:/a" name the same entry. A lone "/"
    // survives the loop and is refused further down.
    while (n.size() > 1 && n.back() == '/')
        n.remove_suffix(1);
    std::string c;
    if (n.compare(0, 4, "/...") == 0) {
        std::string read;
        // The local string keeps a freshly read name alive for as long as the reference is used. A
        // caller that passes known_cell saves the configuration lookup.
        const std::string &cell = known_cell ? *known_cell : (read = cell_name());
        // The prefix must end at a slash or at the end of the name, otherwise the cell "/.../ab"
        // would also claim "/.../abc". An empty cell name is refused first, since it would match
        // everything.
        if (cell.empty() || n.compare(0, cell.size(), cell) != 0 || (n.size() > cell.size() && n[cell.size()] != '/'))
            return rpc_s_entry_not_found;
        c.reserve(3 + n.size() - cell.size());
        c.append("/.:").append(n.substr(cell.size()));
    } else if (n.compare(0, 3, "/.:") != 0) {
        // Any other name with a leading slash is neither global nor cell-relative.
        if (n[0] == '/')
            return rpc_s_incomplete_name;
        c.reserve(4 + n.size());
        c.append("/.:/").append(n);
    } else {
        c.assign(n);
    }
    // All three forms pass through this one check, so a name returned with rpc_s_ok has the syntax
    // the store accepts.
    if (!cell::ns_valid_name(c))
        return rpc_s_incomplete_name;
    out = std::move(c);
    return rpc_s_ok;
}

std::string full_name(const std::string &canon, const std::string *known_cell)
{
    std::string read;
    const std::string &cell = known_cell ? *known_cell : (read = cell_name());
    // A name not in the cell-relative form comes back untouched, so passing an already full name
    // does no harm.
    if (cell.empty() || canon.compare(0, 3, "/.:") != 0)
        return canon;
    std::string full;
    full.reserve(cell.size() + canon.size() - 3);
    return full.append(cell).append(canon, 3);
}

std::unique_ptr<cell::Store> open_store(bool write, unsigned32 &status)
{
    std::string err;
    auto s = cell::Store::open_default(write, err);
    // For a reader a failed open looks like a missing entry; for a writer it means the service is
    // unavailable. The error text is dropped, so callers learn only the status.
    status = s ? rpc_s_ok : write ? rpc_s_name_service_unavailable : rpc_s_entry_not_found;
    return s;
}

namespace {

constexpr int link_hops_max = 16;

// The link's target in the cell-relative form; false when it has none or it does not
// name an entry of this cell.
bool target_of(cell::Store &s, const std::string &link, const std::string &rest, std::string &out)
{
    std::string err, text;
    // Only the first target value counts. The rest of the name is joined on before the conversion,
    // so the combined name is validated as a whole: in the cell "/.../c", target "/.../c/d" with
    // rest "/x" gives "/.:/d/x". A target in another cell fails there.
    auto target = cell::ns_values(s, link, attr_link_target, err);
    if (target.empty() || !cell::ns_full_text(target.front(), text))
        return false;
    text += rest;
    return canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(text.c_str()), out) == rpc_s_ok;
}

// One step: a soft link among the name's leading components replaced by its target.
// 1 when a link was replaced, 0 when there is none, -1 when a link leads nowhere.
int replace_inner_link(cell::Store &s, std::string &name)
{
    std::string err;
    cell::NsEntry e;
    if (cell::ns_find(s, name, e, err))
        return 0; // an existing entry sits below directories only
    // The search starts behind "/.:/", so for "/.:/a/b" the first prefix tested is "/.:/a". The
    // last component has no slash after it and is never tested; following a link there is left to
    // resolve.
    for (std::size_t slash = name.find('/', 4); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        std::string prefix = name.substr(0, slash);
        // A missing component is not an error here. The name stays as it is and the caller's own
        // lookup reports the absence.
        if (!cell::ns_find(s, prefix, e, err))
            return 0;
        if (e.kind == cell::ns_directory)
            continue;
        if (e.kind != cell::ns_softlink)
            return 0;
        std::string next;
        if (!target_of(s, prefix, name.substr(slash), next))
            return -1;
        // Stops after one replacement so the caller can count hops. The next step starts again
        // from the front, because the target may itself lead through links.
        name = next;
        return 1;
    }
    return 0;
}

} // namespace

unsigned32 through_links(cell::Store &s, std::string &name)
{
    // Up to 16 links can be replaced; the seventeenth step only confirms that none is left. On
    // failure the name may already have been partly rewritten.
    for (int hop = 0; hop <= link_hops_max; ++hop) {
        int r = replace_inner_link(s, name);
        if (r <= 0)
            return r == 0 ? rpc_s_ok : rpc_s_entry_not_found;
    }
    return rpc_s_entry_not_found; // a cycle of links
}

// On success name is the final entry's own name, so callers can read its values with it.
unsigned32 resolve(cell::Store &s, std::string &name, cell::NsEntry &e)
{
    std::string err;
    for (int hop = 0; hop <= link_hops_max; ++hop) {
        // Repeated on every round, since the target of a link at the end may contain links in its
        // leading components.
        if (through_links(s, name) != rpc_s_ok)
            return rpc_s_entry_not_found;
        // An empty error text means that the entry is absent; otherwise the store itself failed.
        if (!cell::ns_find(s, name, e, err))
            return err.empty() ? rpc_s_entry_not_found : rpc_s_name_service_unavailable;
        if (e.kind != cell::ns_softlink)
            return rpc_s_ok;
        std::string next;
        if (!target_of(s, name, "", next))
            return rpc_s_entry_not_found;
        name = next;
    }
    return rpc_s_entry_not_found; // a link cycle
}

// Layout: UUID at 0, major version at 16, minor at 18, priority at 20, annotation length at 21,
// annotation from 22, then a two-octet member length and the member. Both lengths include the
// terminating zero. Annotation "ab" and member "/.:/x" give lengths 3 and 6, and 24 + 3 + 6 = 33
// octets in all. The one-octet length limits the annotation to 254 characters, which
// rpc_ns_profile_elt_add enforces.
std::string encode_profile(const ProfileElt &e)
{
    std::string v = encode_uuid(e.if_id.uuid);
    auto u16 = [&v](unsigned x) {
        v.push_back(static_cast<char>(x & 0xff));
        v.push_back(static_cast<char>(x >> 8 & 0xff));
    };
    u16(e.if_id.vers_major);
    u16(e.if_id.vers_minor);
    v.push_back(static_cast<char>(e.priority));
    v.push_back(static_cast<char>(e.annotation.size() + 1));
    v += e.annotation;
    v.push_back('\0');
    u16(static_cast<unsigned>(e.member.size() + 1));
    v += e.member;
    v.push_back('\0');
    return v;
}

bool decode_profile(const std::string &v, ProfileElt &e)
{
    auto at = [&v](std::size_t i) { return static_cast<unsigned char>(v[i]); };
    // 24 is the fixed part: 22 octets before the annotation and 2 for the member length. Without
    // this check the fixed offsets below could lie past the end.
    if (v.size() < 24 || !decode_uuid(v.substr(0, 16), e.if_id.uuid))
        return false;
    e.if_id.vers_major = static_cast<unsigned16>(at(16) | at(17) << 8);
    e.if_id.vers_minor = static_cast<unsigned16>(at(18) | at(19) << 8);
    e.priority = at(20);
    std::size_t n = at(21);
    // Ensures that the member length behind the annotation is inside the value before it is read,
    // and that the annotation ends in a zero.
    if (n < 1 || 24 + n > v.size() || at(22 + n - 1) != 0)
        return false;
    std::size_t m = at(22 + n) | at(23 + n) << 8;
    // The total must match exactly, so a value with extra octets at the end is malformed.
    if (m < 1 || 24 + n + m != v.size() || at(24 + n + m - 1) != 0)
        return false;
    // Both texts are read up to their first zero. The terminators checked above keep these reads
    // inside the value.
    e.annotation = std::string(v.c_str() + 22);
    e.member = std::string(v.c_str() + 24 + n);
    return !e.member.empty();
}

std::string encode_uuid(const uuid_t &u)
{
    // Built by shifts rather than by copying the structure, so the stored form does not depend on
    // the host's byte order. The node is a plain octet array and can be copied.
    std::string v(16, '\0');
    v[0] = static_cast<char>(u.time_low >> 24);
    v[1] = static_cast<char>(u.time_low >> 16);
    v[2] = static_cast<char>(u.time_low >> 8);
    v[3] = static_cast<char>(u.time_low);
    v[4] = static_cast<char>(u.time_mid >> 8);
    v[5] = static_cast<char>(u.time_mid);
    v[6] = static_cast<char>(u.time_hi_and_version >> 8);
    v[7] = static_cast<char>(u.time_hi_and_version);
    v[8] = static_cast<char>(u.clock_seq_hi_and_reserved);
    v[9] = static_cast<char>(u.clock_seq_low);
    std::memcpy(&v[10], u.node, 6);
    return v;
}

bool decode_uuid(const std::string &v, uuid_t &u)
{
    // The conversion below reads 16 octets without being told a length, so the size has to be
    // settled here. It only reads its input, which is why the const can be cast away.
    if (v.size() != 16)
        return false;
    unsigned32 st;
    rpc__nsuuid_to_uuid(reinterpret_cast<idl_byte *>(const_cast<char *>(v.data())), &u, &st);
    return st == 0;
}

bool decode_member(const std::string &v, std::string &member)
{
    // Takes the text up to the first zero octet, or all of it when there is none. Empty names and
    // names over 1023 characters are refused, and member is then left alone.
    std::string m = v.substr(0, v.find('\0'));
    if (m.empty() || m.size() > 1023)
        return false;
    member = m;
    return true;
}

// Class and class version are checked separately, and each is added only when absent. An entry
// that already has a class keeps it, even if it differs from cls.
unsigned32 mark_rpc(cell::Store &s, const std::string &name, const char *cls)
{
    std::string err;
    if (cell::ns_values(s, name, attr_class, err).empty() &&
        cell::ns_add_value(s, name, attr_class, cls, true, err) != cell::NsResult::ok)
        return rpc_s_name_service_unavailable;
    // The version value is two octets, the major version and a zero, not text.
    if (cell::ns_values(s, name, attr_class_version, err).empty() &&
        cell::ns_add_value(s, name, attr_class_version, std::string{rpc_c_ns_class_vers_major, 0}, true, err) !=
            cell::NsResult::ok)
        return rpc_s_name_service_unavailable;
    return rpc_s_ok;
}

unsigned32 make_rpc_entry(cell::Store &s, const std::string &name, const char *cls)
{
    std::string err;
    cell::NsEntry e;
    // An existing object is reused and only gains the attributes it lacks; any other kind of entry
    // is refused.
    if (cell::ns_find(s, name, e, err)) {
        if (e.kind != cell::ns_object)
            return rpc_s_not_rpc_entry;
        return mark_rpc(s, name, cls);
    }
    switch (cell::ns_create(s, name, cell::ns_object, err)) {
    case cell::NsResult::ok:
        return mark_rpc(s, name, cls);
    // Parent directories are not created here, so a missing one is reported to the caller as a
    // missing entry.
    case cell::NsResult::parent_missing:
    case cell::NsResult::parent_not_directory:
        return rpc_s_entry_not_found;
    default:
        return rpc_s_name_service_unavailable;
    }
}

// The copy comes from malloc because it is handed out through the C interface. Null means that
// memory ran out.
char *dup_text(const std::string &t)
{
    char *p = static_cast<char *>(std::malloc(t.size() + 1));
    if (p)
        std::memcpy(p, t.c_str(), t.size() + 1);
    return p;
}

// Profiles use this to recognise their default element, which is stored with an all-zero interface
// UUID.
bool is_nil(const uuid_t &u)
{
    static const uuid_t nil{};
    return std::memcmp(&u, &nil, sizeof u) == 0;
}

rpc_ns_handle_t new_context(int kind)
{
    auto *h = new rpc_ns_inq_rep_s;
    h->kind = kind;
    return h;
}

// Kind 0 accepts an inquiry of any kind; the next calls pass their own kind, so a group context
// cannot be used to read a profile.
bool valid_context(rpc_ns_handle_t h, int kind)
{
    return h && h->magic == rpc_ns_inq_rep_s::live && (kind == 0 || h->kind == kind);
}

// Ends an inquiry of any kind. The caller's handle is cleared, so a second call with it reports
// rpc_s_invalid_ns_handle.
void free_context(rpc_ns_handle_t *h, unsigned32 *status)
{
    if (!h || !valid_context(*h, 0)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    (*h)->magic = 0;
    delete *h;
    *h = nullptr;
    *status = rpc_s_ok;
}

} // namespace dce::ns

extern "C" void rpc_ns_entry_expand_name(unsigned32 syntax, unsigned_char_p_t name, unsigned_char_p_t *expanded,
                                         unsigned32 *status)
{
    *expanded = nullptr;
    if (dce_fault_check("rpc_ns_entry_expand_name", status))
        return;
    std::string canon;
    *status = dce::ns::canonical(syntax, name, canon);
    if (*status != rpc_s_ok)
        return;
    *expanded = reinterpret_cast<unsigned_char_p_t>(dce::ns::dup_text(dce::ns::full_name(canon)));
    if (!*expanded)
        *status = rpc_s_no_memory;
}

// The age is ignored: values are read once when an inquiry begins, so there is nothing to expire.
// Only the handle is checked.
extern "C" void rpc_ns_mgmt_handle_set_exp_age(rpc_ns_handle_t h, unsigned32, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_mgmt_handle_set_exp_age", status))
        return;
    *status = dce::ns::valid_context(h, 0) ? rpc_s_ok : rpc_s_invalid_ns_handle;
}
