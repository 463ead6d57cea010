// RPC server entries: one CDS_Towers value per exported binding, one RPC_ObjectUUIDs
// value per object. Lookups and imports walk groups and profiles below the entry.
#include "ns_internal.h"

#include <dce/rpc_fault.h>

#include <cstdlib>
#include <cstring>
#include <set>

using namespace dce::ns;

namespace {

// A stored tower: its interface and string binding; false for a malformed tower or one
// of a protocol this host does not speak.
bool read_tower(const std::string &v, rpc_if_id_t &if_id, std::string &binding)
{
    // Two bytes is the least a tower can hold, as it opens with a 16-bit floor count; the upper
    // bound keeps a damaged value from being copied and parsed at length.
    if (v.size() < 2 || v.size() > 4096)
        return false;
    // The parser expects a counted tower, a 32-bit length in host order followed by the octets,
    // while the entry stores the octets alone. A 75-byte value therefore becomes a 79-byte buffer
    // with 75 in its first four bytes.
    std::string counted(4 + v.size(), '\0');
    unsigned32 len = static_cast<unsigned32>(v.size());
    std::memcpy(&counted[0], &len, 4);
    std::memcpy(&counted[4], v.data(), v.size());
    rpc_tower_ref_p_t ref = nullptr;
    unsigned32 st;
    rpc__tower_to_tower_ref(reinterpret_cast<idl_byte *>(counted.data()), &ref, &st);
    if (st != rpc_s_ok)
        return false;
    rpc__tower_flr_to_if_id(ref, &if_id, &st);
    rpc_binding_handle_t b = nullptr;
    if (st == rpc_s_ok)
        rpc_tower_to_binding(ref->octets, &b, &st); // the floors were checked against the length
    unsigned32 ignore;
    // The reference is released before st is tested, so a failed conversion frees it too. The call
    // reports into ignore because st still holds the result of the conversion.
    rpc__tower_ref_free(&ref, &ignore);
    if (st != rpc_s_ok)
        return false;
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(b, &text, &st);
    // The handle was needed just to produce the text. It goes before the test of st, so that a
    // failed conversion does not leave it behind.
    rpc_binding_free(&b, &ignore);
    if (st != rpc_s_ok)
        return false;
    // The assignment copies the characters, which has to happen before the runtime's string is
    // freed.
    binding = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &ignore);
    return true;
}

// A null want accepts whatever interface the tower has. Otherwise the UUID and major version must
// be equal and the tower's minor at least the wanted one; vers packs the major in its low 16 bits
// and the minor in the high 16. For vers 0x00020001, version 1.2, a tower of 1.3 matches, while
// 1.1 and 2.2 do not.
bool if_matches(const rpc_if_id_t &have, rpc_if_handle_t want)
{
    if (!want)
        return true;
    return std::memcmp(&have.uuid, &want->id, sizeof have.uuid) == 0 && have.vers_major == (want->vers & 0xffff) &&
           have.vers_minor >= (want->vers >> 16);
}

std::string uuid_text(const uuid_t &u)
{
    unsigned_char_p_t t = nullptr;
    unsigned32 st;
    uuid_to_string(&u, &t, &st);
    std::string out = t ? reinterpret_cast<char *>(t) : "";
    rpc_string_free(&t, &st);
    return out;
}

// Values that do not decode as a UUID are left out, so the result can be shorter than the stored
// list.
std::vector<uuid_t> objects_of(cell::Store &s, const std::string &name)
{
    std::string err;
    std::vector<uuid_t> out;
    for (const auto &v : cell::ns_values(s, name, attr_objects, err)) {
        uuid_t u;
        if (decode_uuid(v, u))
            out.push_back(u);
    }
    return out;
}

// String bindings of the entry and, through groups and profiles, of what it names.
void collect(cell::Store &s, std::string name, rpc_if_handle_t ifs, const uuid_t *object, int depth,
             std::set<std::string> &seen, std::vector<std::string> &out)
{
    cell::NsEntry e;
    // The starting entry has depth 0, so entries up to eight steps below it are read. The name
    // goes into seen after resolve has succeeded, and an entry already there is not read again;
    // this ends cycles between groups and keeps an entry reached by two paths from giving its
    // bindings twice.
    if (depth > 8 || resolve(s, name, e) != rpc_s_ok || !seen.insert(name).second)
        return;
    std::string err;
    auto objects = objects_of(s, name);
    // Without a wanted object the entry qualifies at once; with one, it must list that object
    // among its own.
    bool has_object = !object;
    for (const auto &u : objects)
        if (object && std::memcmp(&u, object, sizeof u) == 0)
            has_object = true;
    // This test guards the entry's own towers and nothing else. The groups and profiles below are
    // still followed when the entry lacks the object, since their members may have it.
    if (has_object) {
        // A string binding carries its object as "uuid@" in front of the protocol sequence. The
        // wanted object is used if there is one, else the first object of the entry, and an entry
        // without objects gives a bare binding.
        std::string prefix;
        if (object)
            prefix = uuid_text(*object) + "@";
        else if (!objects.empty())
            prefix = uuid_text(objects.front()) + "@";
        for (const auto &v : cell::ns_values(s, name, attr_towers, err)) {
            rpc_if_id_t id;
            std::string b;
            // An unreadable tower is passed over, so one bad value does not hide the entry's other
            // bindings.
            if (read_tower(v, id, b) && if_matches(id, ifs))
                out.push_back(prefix + b);
        }
    }
    for (const auto &v : cell::ns_values(s, name, attr_group, err)) {
        std::string m, canon;
        // A member that cannot be decoded or made canonical is skipped, and the walk goes on with
        // the next one.
        if (decode_member(v, m) &&
            canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(m.c_str()), canon) == rpc_s_ok)
            collect(s, canon, ifs, object, depth + 1, seen, out);
    }
    for (const auto &v : cell::ns_values(s, name, attr_profile, err)) {
        ProfileElt elt;
        std::string canon;
        if (!decode_profile(v, elt) ||
            canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(elt.member.c_str()), canon) !=
                rpc_s_ok)
            continue;
        // An element with a nil interface UUID applies to whatever is sought. The others need the
        // same UUID and major version, so with a null ifs just the nil ones are followed. The
        // minor version is left to if_matches, which sees it in the towers themselves.
        bool fits = is_nil(elt.if_id.uuid) || (ifs && std::memcmp(&elt.if_id.uuid, &ifs->id, sizeof ifs->id) == 0 &&
                                               elt.if_id.vers_major == (ifs->vers & 0xffff));
        if (fits)
            collect(s, canon, ifs, object, depth + 1, seen, out);
    }
}

// Shared by lookup and import, which differ in the kind they pass; their next calls check that
// kind. The whole walk is done here and its strings kept in the context, so the next calls work
// from that list and do not go back to the store.
unsigned32 begin_bindings(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_handle_t ifs, uuid_p_t object, int kind,
                          rpc_ns_handle_t *ctx)
{
    *ctx = nullptr;
    std::string name;
    unsigned32 st = canonical(syntax, entry, name);
    if (st != rpc_s_ok)
        return st;
    auto s = open_store(false, st);
    if (!s)
        return st;
    cell::NsEntry e;
    // This resolve works on a copy and serves to report a bad starting entry to the caller.
    // collect would return silently in that case, and the caller would see an empty result in
    // place of an error.
    std::string resolved = name;
    if ((st = resolve(*s, resolved, e)) != rpc_s_ok)
        return st;
    auto *h = new_context(kind);
    std::set<std::string> seen;
    // A nil object UUID means the same as no object, so it is turned into a null pointer before
    // the walk.
    collect(*s, name, ifs, object && !is_nil(*object) ? object : nullptr, 0, seen, h->texts);
    *ctx = h;
    // An empty list is still a success here; the first next call then reports that there are no
    // more bindings.
    return rpc_s_ok;
}

// Removes towers of the interface (version per option) and the objects.
void unexport(unsigned32 syntax, unsigned_char_p_t entry, const rpc_if_id_t *if_id, unsigned32 option,
              uuid_vector_p_t objects, unsigned32 *status)
{
    std::string name, err;
    if ((*status = canonical(syntax, entry, name)) != rpc_s_ok)
        return;
    // With neither an interface nor objects there is nothing to remove, which counts as a bad
    // argument and not as an empty success.
    if (!if_id && (!objects || objects->count == 0)) {
        *status = rpc_s_invalid_arg;
        return;
    }
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, name); // a link inside the name leads to the entry
    cell::NsEntry e;
    if (!cell::ns_find(*s, name, e, err)) {
        *status = rpc_s_entry_not_found;
        return;
    }
    // Misses are kept apart from failures. An interface or object that is not there sets result
    // while the lambda still returns true; a removal that fails returns false and ends as
    // rpc_s_name_service_unavailable.
    unsigned32 result = rpc_s_ok;
    bool ok = s->transaction(
        [&](std::string &) {
            if (if_id) {
                int removed = 0;
                for (const auto &v : cell::ns_values(*s, name, attr_towers, err)) {
                    rpc_if_id_t have;
                    std::string b;
                    // The version rules below apply within one interface UUID. Towers that cannot
                    // be read are skipped too, and so stay in the entry.
                    if (!read_tower(v, have, b) || std::memcmp(&have.uuid, &if_id->uuid, sizeof have.uuid) != 0)
                        continue;
                    bool match = false;
                    // For an if_id of version 2.1, compatible takes 2.1 and 2.4 but not 2.0;
                    // major_only takes 2.0, 2.1 and 2.4; upto takes 1.9, 2.0 and 2.1 but not 2.4.
                    switch (option) {
                    case rpc_c_vers_all:
                        match = true;
                        break;
                    case rpc_c_vers_compatible:
                        match = have.vers_major == if_id->vers_major && have.vers_minor >= if_id->vers_minor;
                        break;
                    case rpc_c_vers_major_only:
                        match = have.vers_major == if_id->vers_major;
                        break;
                    case rpc_c_vers_upto:
                        match = have.vers_major < if_id->vers_major ||
                                (have.vers_major == if_id->vers_major && have.vers_minor <= if_id->vers_minor);
                        break;
                    // Exact matching lands here, the option that rpc_ns_binding_unexport passes.
                    default:
                        match = have.vers_major == if_id->vers_major && have.vers_minor == if_id->vers_minor;
                    }
                    if (match) {
                        if (cell::ns_remove_value(*s, name, attr_towers, &v, err) != cell::NsResult::ok)
                            return false;
                        ++removed;
                    }
                }
                // The objects below are still handled after this miss, so one call can remove
                // objects although it reports the interface as not found.
                if (!removed)
                    result = rpc_s_interface_not_found;
            }
            if (objects) {
                auto have = cell::ns_values(*s, name, attr_objects, err);
                for (unsigned32 i = 0; i < objects->count; ++i) {
                    if (!objects->uuid[i])
                        continue;
                    // The UUID is encoded as it is stored, so that finding it is a plain
                    // comparison of strings.
                    std::string v = encode_uuid(*objects->uuid[i]);
                    bool there = false;
                    for (const auto &h : have)
                        there = there || h == v;
                    if (!there) {
                        // The first miss decides the status: an interface that was not found is
                        // not overwritten by a missing object.
                        if (result == rpc_s_ok)
                            result = rpc_s_not_all_objs_unexported;
                        continue;
                    }
                    if (cell::ns_remove_value(*s, name, attr_objects, &v, err) != cell::NsResult::ok)
                        return false;
                }
            }
            return true;
        },
        err);
    *status = ok ? result : rpc_s_name_service_unavailable;
}

} // namespace

extern "C" {

void rpc_ns_binding_export(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_handle_t ifs,
                           rpc_binding_vector_p_t bindings, uuid_vector_p_t objects, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_binding_export", status))
        return;
    std::string name, err;
    if ((*status = canonical(syntax, entry, name)) != rpc_s_ok)
        return;
    // Towers need both an interface and at least one binding. Without them the call is still valid
    // if it brings objects, and then adds just those.
    bool have_bindings = ifs && bindings && bindings->count > 0;
    if (!have_bindings && (!objects || objects->count == 0)) {
        *status = rpc_s_invalid_arg;
        return;
    }
    // The towers are made before the store is opened, so a binding that cannot be turned into
    // towers ends the call with the entry untouched.
    std::vector<std::string> towers;
    if (have_bindings)
        for (unsigned32 i = 0; i < bindings->count; ++i) {
            rpc_tower_vector_p_t tv = nullptr;
            rpc_tower_vector_from_binding(ifs, bindings->binding_h[i], &tv, status);
            if (*status != rpc_s_ok)
                return;
            // The length is passed explicitly because tower octets can contain zero bytes. The
            // count in front of them is not stored; read_tower puts it back. The copy also lets
            // the vector be freed right after.
            for (unsigned32 t = 0; t < tv->count; ++t)
                towers.emplace_back(reinterpret_cast<char *>(tv->tower[t]->tower_octet_string),
                                    tv->tower[t]->tower_length);
            unsigned32 ignore;
            rpc_tower_vector_free(&tv, &ignore);
        }
    auto s = open_store(true, *status);
    if (!s)
        return;
    through_links(*s, name); // a link inside the name leads to the entry
    bool ok = s->transaction(
        [&](std::string &) {
            // The entry is made ready in the same transaction as its values. The precise error
            // stays in *status, where the check after the transaction finds it.
            if ((*status = make_rpc_entry(*s, name, class_entry)) != rpc_s_ok)
                return false;
            for (const auto &t : towers)
                if (cell::ns_add_value(*s, name, attr_towers, t, false, err) != cell::NsResult::ok)
                    return false;
            // Null slots in the object vector are skipped.
            if (objects)
                for (unsigned32 i = 0; i < objects->count; ++i)
                    if (objects->uuid[i] && cell::ns_add_value(*s, name, attr_objects, encode_uuid(*objects->uuid[i]),
                                                               false, err) != cell::NsResult::ok)
                        return false;
            return true;
        },
        err);
    // A status set by make_rpc_entry is kept; the general one covers failures that left *status at
    // ok, such as a value that could not be added.
    if (!ok && *status == rpc_s_ok)
        *status = rpc_s_name_service_unavailable;
}

void rpc_ns_binding_unexport(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_handle_t ifs, uuid_vector_p_t objects,
                             unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_binding_unexport", status))
        return;
    rpc_if_id_t id{};
    // The packed version is split into the two fields unexport compares: 0x00020001 gives major 1
    // and minor 2. Without an interface, unexport gets a null pointer and deals with the objects
    // alone.
    if (ifs) {
        id.uuid = ifs->id;
        id.vers_major = static_cast<unsigned16>(ifs->vers & 0xffff);
        id.vers_minor = static_cast<unsigned16>(ifs->vers >> 16);
    }
    unexport(syntax, entry, ifs ? &id : nullptr, rpc_c_vers_exact, objects, status);
}

void rpc_ns_mgmt_binding_unexport(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_id_p_t if_id,
                                  unsigned32 vers_option, uuid_vector_p_t objects, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_mgmt_binding_unexport", status))
        return;
    // The option is checked when there is an interface for it to apply to. The check relies on the
    // option constants forming one unbroken range from rpc_c_vers_all to rpc_c_vers_upto.
    if (if_id && (vers_option < rpc_c_vers_all || vers_option > rpc_c_vers_upto)) {
        *status = rpc_s_invalid_vers_option;
        return;
    }
    unexport(syntax, entry, if_id, vers_option, objects, status);
}

void rpc_ns_binding_lookup_begin(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_handle_t ifs, uuid_p_t object,
                                 unsigned32 max_count, rpc_ns_handle_t *ctx, unsigned32 *status)
{
    *ctx = nullptr;
    if (dce_fault_check("rpc_ns_binding_lookup_begin", status))
        return;
    *status = begin_bindings(syntax, entry, ifs, object, 4, ctx);
    // The context is null when the walk could not start. A max_count of zero asks for the default,
    // which is also the upper limit of one vector.
    if (*ctx)
        (*ctx)->max_count =
            max_count == 0 || max_count > rpc_c_binding_max_count_default ? rpc_c_binding_max_count_default : max_count;
}

void rpc_ns_binding_lookup_next(rpc_ns_handle_t h, rpc_binding_vector_p_t *vec, unsigned32 *status)
{
    *vec = nullptr;
    if (dce_fault_check("rpc_ns_binding_lookup_next", status))
        return;
    // Kind 4 is what rpc_ns_binding_lookup_begin gives its contexts, so a handle from an import is
    // refused here.
    if (!valid_context(h, 4)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    if (h->pos >= h->texts.size()) {
        *status = rpc_s_no_more_bindings;
        return;
    }
    // The check above leaves at least one string, so n is 1 or more and n - 1 below cannot wrap.
    // The vector type already holds one handle: five bindings take its size plus four more.
    std::size_t n = std::min<std::size_t>(h->max_count, h->texts.size() - h->pos);
    auto *v = static_cast<rpc_binding_vector_t *>(
        std::calloc(1, sizeof(rpc_binding_vector_t) + (n - 1) * sizeof(rpc_binding_handle_t)));
    if (!v) {
        *status = rpc_s_no_memory;
        return;
    }
    // The position moves on even for a string that no longer converts, and count grows just for
    // handles made. The vector can thus hold fewer than n, packed without gaps.
    for (std::size_t i = 0; i < n; ++i) {
        unsigned32 st;
        rpc_binding_handle_t b = nullptr;
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(h->texts[h->pos++].c_str())), &b, &st);
        if (st == rpc_s_ok)
            v->binding_h[v->count++] = b;
    }
    *vec = v;
    *status = rpc_s_ok;
}

void rpc_ns_binding_lookup_done(rpc_ns_handle_t *h, unsigned32 *status) { dce::ns::free_context(h, status); }

void rpc_ns_binding_import_begin(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_handle_t ifs, uuid_p_t object,
                                 rpc_ns_handle_t *ctx, unsigned32 *status)
{
    *ctx = nullptr;
    if (dce_fault_check("rpc_ns_binding_import_begin", status))
        return;
    *status = begin_bindings(syntax, entry, ifs, object, 5, ctx);
}

void rpc_ns_binding_import_next(rpc_ns_handle_t h, rpc_binding_handle_t *binding, unsigned32 *status)
{
    *binding = nullptr;
    if (dce_fault_check("rpc_ns_binding_import_next", status))
        return;
    if (!valid_context(h, 5)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    // Strings that do not convert are passed over until one does, so the caller gets one handle
    // for each successful call. The position is kept in the context between calls.
    while (h->pos < h->texts.size()) {
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(h->texts[h->pos++].c_str())), binding, status);
        if (*status == rpc_s_ok)
            return;
    }
    *status = rpc_s_no_more_bindings;
}

void rpc_ns_binding_import_done(rpc_ns_handle_t *h, unsigned32 *status) { dce::ns::free_context(h, status); }

void rpc_ns_entry_object_inq_begin(unsigned32 syntax, unsigned_char_p_t entry, rpc_ns_handle_t *ctx, unsigned32 *status)
{
    *ctx = nullptr;
    if (dce_fault_check("rpc_ns_entry_object_inq_begin", status))
        return;
    std::string name, err;
    if ((*status = canonical(syntax, entry, name)) != rpc_s_ok)
        return;
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, name); // a link inside the name leads to the entry
    cell::NsEntry e;
    if ((*status = resolve(*s, name, e)) != rpc_s_ok)
        return;
    auto *h = new_context(2);
    // The two lists run in parallel. A value that does not decode keeps its place with a zeroed
    // UUID and a set flag, so that the next call can report it and not lose it.
    for (const auto &v : cell::ns_values(*s, name, attr_objects, err)) {
        uuid_t u{};
        h->bad.push_back(!decode_uuid(v, u));
        h->objects.push_back(u);
    }
    *ctx = h;
}

void rpc_ns_entry_object_inq_next(rpc_ns_handle_t h, uuid_t *obj, unsigned32 *status)
{
    if (dce_fault_check("rpc_ns_entry_object_inq_next", status))
        return;
    if (!valid_context(h, 2)) {
        *status = rpc_s_invalid_ns_handle;
        return;
    }
    if (h->pos >= h->objects.size()) {
        *status = rpc_s_no_more_members;
        return;
    }
    // The position advances before the flag is looked at, so a bad value is reported once and the
    // following call goes on with the one after it.
    std::size_t i = h->pos++;
    if (h->bad[i]) {
        *status = rpc_s_ns_bad_value;
        return;
    }
    *obj = h->objects[i];
    *status = rpc_s_ok;
}

void rpc_ns_entry_object_inq_done(rpc_ns_handle_t *h, unsigned32 *status) { dce::ns::free_context(h, status); }

void rpc_ns_mgmt_entry_inq_if_ids(unsigned32 syntax, unsigned_char_p_t entry, rpc_if_id_vector_p_t *vec,
                                  unsigned32 *status)
{
    *vec = nullptr;
    if (dce_fault_check("rpc_ns_mgmt_entry_inq_if_ids", status))
        return;
    std::string name, err;
    if ((*status = canonical(syntax, entry, name)) != rpc_s_ok)
        return;
    auto s = open_store(false, *status);
    if (!s)
        return;
    through_links(*s, name); // a link inside the name leads to the entry
    cell::NsEntry e;
    if ((*status = resolve(*s, name, e)) != rpc_s_ok)
        return;
    auto values = cell::ns_values(*s, name, attr_towers, err);
    // No towers can mean two things: an entry of the server class that exports no interface now,
    // or a name that is no such entry. The kind and the class attribute tell them apart.
    if (values.empty()) {
        auto cls = cell::ns_values(*s, name, attr_class, err);
        bool server = e.kind == cell::ns_object && !cls.empty() && cls.front() == class_entry;
        *status = server ? rpc_s_no_interfaces_exported : rpc_s_not_rpc_entry;
        return;
    }
    std::vector<rpc_if_id_t> ids;
    for (const auto &v : values) {
        rpc_if_id_t id;
        std::string b;
        if (!read_tower(v, id, b))
            continue;
        bool dup = false;
        // The whole identifier is compared, version included. One interface exported over two
        // protocols is listed once, while its versions 1.0 and 1.1 are listed separately.
        for (const auto &have : ids)
            dup = dup || std::memcmp(&have, &id, sizeof id) == 0;
        if (!dup)
            ids.push_back(id);
    }
    // Reached when none of the towers could be read. It also keeps ids.size() - 1 below from
    // wrapping.
    if (ids.empty()) {
        *status = rpc_s_no_interfaces_exported;
        return;
    }
    auto *v = static_cast<rpc_if_id_vector_t *>(
        std::calloc(1, sizeof(rpc_if_id_vector_t) + (ids.size() - 1) * sizeof(rpc_if_id_p_t)));
    if (!v) {
        *status = rpc_s_no_memory;
        return;
    }
    for (const auto &id : ids) {
        // The identifiers are allocated one by one, since rpc_if_id_vector_free releases them
        // singly along with the vector.
        auto *p = static_cast<rpc_if_id_t *>(std::malloc(sizeof id));
        if (!p) {
            // count covers just the identifiers stored so far, so the free releases exactly those.
            // It writes to status, which is why the error is set after it.
            rpc_if_id_vector_free(&v, status);
            *status = rpc_s_no_memory;
            return;
        }
        *p = id;
        v->if_id[v->count++] = p;
    }
    *vec = v;
    *status = rpc_s_ok;
}

} // extern "C"
