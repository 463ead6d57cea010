// The directory clerk calls over the namespace section of the cell store.
#include "clerk_cache.h"
#include "clerk_internal.h"
#include "handles.h"

#include <cell/namespace_values.h>

#include "../rpc/fault.h"

#include <fnmatch.h>

#include <cstring>
#include <string_view>

using namespace dce::ns;
using namespace dce::cds;

// Answers the directory clerk calls: listing entries, reading and testing attribute values, and
// creating, changing and deleting entries. Calls with several results give one at a time: the
// first loads all names or values into the handle, and later ones with the same arguments step
// through them until CDS_EMPTY. Reads try the kept rows before the store, while changes go to the
// store. Enumeration and attribute reads share the handle's single position, so switching between
// them starts over. Pointers handed out lead into the handle and hold only until its next result
// or its release.
struct cds_handle_s {
    dce::handles::counted<dce::handles::clerk_handle> counted;
    static constexpr std::uint32_t live = 0x43445348;
    std::uint32_t magic = live;
    // what the position belongs to: the call, the entry type, the names it was given
    struct Key {
        int call = 0; // 0: no position
        int type = 0;
        std::string name, more;
        // A null name compares as an empty one, just as set stores it, so a caller passing null
        // each time keeps its place.
        bool is(int c, int t, const char *n, const char *m) const
        {
            return call == c && type == t && name == (n ? n : "") && more == (m ? m : "");
        }
        void set(int c, int t, const char *n, const char *m)
        {
            call = c;
            type = t;
            name = n ? n : "";
            more = m ? m : "";
        }
    } key;
    std::vector<std::string> items;
    std::vector<int> kinds;
    std::vector<long long> added;
    std::size_t pos = 0;
    std::string current;
    cds_attrvalue_t value{};
    cds_cts_t cts{};
};

namespace {

// Values of an attribute with the times they were added (v: those stored), with those
// every entry of the kind carries: directories their version, clearinghouses their
// class and state, every entry its creation and update time stamps (from_times tells
// which).
std::vector<cell::NsValue> with_implied(const cell::NsEntry &e, std::string_view attr, std::vector<cell::NsValue> v)
{
    // Stored values win: the implied ones below are made up only when the store holds none for
    // this attribute.
    if (!v.empty())
        return v;
    // The braces list single octets, so the version is the two octets 3 and 0, not text.
    if (e.kind == cell::ns_directory && attr == "CDS_DirectoryVersion")
        v.push_back({std::string{3, 0}, e.created});
    else if (e.kind == cell::ns_clearinghouse && attr == attr_class)
        v.push_back({"CDS_Clearinghouse", e.created});
    else if (e.kind == cell::ns_clearinghouse && attr == "CDS_CHState")
        v.push_back({std::string{2, 0, 0, 0}, e.created}); // active, as a 32-bit number

    else if (attr == "CDS_CTS")
        v.push_back({cell::ns_stamp_octets(e.created), e.created});
    else if (attr == "CDS_UTS")
        v.push_back({cell::ns_stamp_octets(e.updated), e.updated});
    return v;
}

// The entry's values of attr, from the rows the clerk keeps of the store at path or
// else from the store; CDS_SUCCESS or the status, already in the flags.
int values_of(const std::string &path, const char *text, int entry_type, const char *attr, cell::NsEntry &e,
              std::vector<cell::NsValue> &v, cdsFlagStat_t *flags)
{
    // A negative status means the kept rows cannot answer, and only then is the store opened. Zero
    // or more is a final answer, good or bad, with the flags already filled in.
    int st = kept_entry_of(path, text, entry_type, attr, e, v, flags);
    if (st >= 0)
        return st == CDS_SUCCESS ? (v = with_implied(e, attr, std::move(v)), st) : st;
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    st = entry_of(text, entry_type, false, s, canon, e, flags);
    if (st == CDS_SUCCESS)
        v = with_implied(e, attr, cell::ns_timed_values(*s, e.name, attr, err));
    return st;
}

// Null fails, and so does a handle waiting in the free list, because cdsFreeHandle sets its magic
// to 0.
bool valid(cds_handle_t h) { return h && h->magic == cds_handle_s::live; }

// Handles freed by this thread, kept for its next cdsGetHandle with their buffers (a tool
// takes and frees a handle or two for every entry it types). A kept handle counts as closed.
struct FreeHandles {
    static constexpr std::size_t max = 8;
    std::vector<cds_handle_s *> kept;
    ~FreeHandles()
    {
        // Deleting a handle counts it closed once more, though cdsFreeHandle already did so when
        // it kept it; counting it opened first keeps the balance.
        for (cds_handle_s *h : kept) {
            dce::handles::opened(dce::handles::clerk_handle); // its deletion counts it closed
            delete h;
        }
    }
};
thread_local FreeHandles free_handles;

// Whether a child of the kind is listed by the enumeration (cdsDir, cdsSLink, cdsObj).
bool listed_by(int which, int kind)
{
    // Clearinghouses come out with the objects; enumerate tells the two apart through kind_out.
    return which == cdsDir     ? kind == cell::ns_directory
           : which == cdsSLink ? kind == cell::ns_softlink
                               : (kind == cell::ns_object || kind == cell::ns_clearinghouse);
}

// Gives the next matching name of dir. The whole filtered list is taken on the first call, so
// entries added or deleted during the walk don't show until the position is cleared or the
// arguments change. The handle is used without a lock, so two threads must not step through one at
// the same time.
int enumerate(const char *dir, cds_handle_t h, const char *wild, char **out, int *kind_out, int which,
              cdsFlagStat_t *flags)
{
    // Cleared before any check, so every failing return leaves the caller a null name.
    if (out)
        *out = nullptr;
    const char *call = which == cdsDir ? "cdsEnumChild" : which == cdsSLink ? "cdsEnumSLink" : "cdsEnumObj";
    const std::string &path = store_path();
    if (int rc; faulted(call, path, flags, rc))
        return rc;
    if (!valid(h))
        return finish(flags, CDS_NOHANDLE);
    // Call 1 marks an enumeration and 2 an attribute read. The entry type is part of the key, so
    // going from objects to links in the same directory also reloads.
    if (!h->key.is(1, which, dir, wild)) {
        // the handle keeps its place until the new names are in hand
        std::vector<std::string> items;
        std::vector<int> kinds;
        items.reserve(64); // most directories hold a few dozen entries: no moving names while they come
        kinds.reserve(64);
        auto take = [&](const cell::NsEntry &c) {
            if (!listed_by(which, c.kind))
                return;
            // For "a/b" rfind gives 1 and the leaf starts at 2, "b". Without a slash rfind gives
            // npos, which wraps to 0 when 1 is added, so the whole name is taken.
            std::size_t leaf = c.name.rfind('/') + 1;
            if (wild && fnmatch(wild, c.name.c_str() + leaf, 0) != 0)
                return;
            items.emplace_back(c.name, leaf);
            kinds.push_back(c.kind);
        };
        // The cache calls take while it holds its lock, so take must not call back into the cache.
        // When listing returns false it has visited nothing, and items is still empty for the
        // store path below.
        if (cache::listing(path, dir, take)) {
            if (flags)
                flags->fsPartialRes[0] = '\0';
        } else {
            std::uint64_t ticket = 0;
            std::string cell, canon, err;
            cell::NsEntry e;
            std::unique_ptr<cell::Store> s;
            bool keep = false; // read from the store under the name asked for: keep it
            // The ticket handed back here is the one the kept rows were read under, so the new
            // listing joins them instead of replacing them.
            if (cache::kept_directory(path, dir, canon, e, cell, ticket)) {
                // known to be a directory reached through no link: list it
                s = cell::Store::open(path, false, err);
                if (!s)
                    return finish(flags, CDS_UNKNOWNENTRY);
                if (!s->begin_read(err))
                    return finish(flags, CDS_NOCOMMUNICATION);
                if (flags)
                    flags->fsPartialRes[0] = '\0';
                keep = true;
            } else {
                // If a write comes in after this point, the change word no longer equals the
                // ticket and keep_listing discards the rows. A ticket taken after the read could
                // pass old rows off as current.
                ticket = cache::ticket(path); // before the store is read
                cell = cell_name();
                // Asked for with type 0 and checked for its kind afterwards, so that an entry of
                // another kind can be reported as CDS_NOTADIRECTORY.
                int st = entry_of(dir, 0, false, s, canon, e, flags, &cell);
                if (st != CDS_SUCCESS)
                    return st;
                if (e.kind != cell::ns_directory)
                    return finish(flags, CDS_NOTADIRECTORY);
                // kept under the name asked for only when no link led elsewhere
                std::string asked;
                // Suppose dir is a link to another directory: canon is then the place it led to
                // and differs from asked, so the listing isn't kept.
                keep = name_of(dir, asked, &cell) == CDS_SUCCESS && asked == canon;
            }
            std::vector<cell::NsEntry> children = cell::ns_children_kinds(*s, canon, err);
            for (const auto &c : children)
                take(c);
            // The children go in unfiltered, since the kept listing serves all three enumerations
            // and any pattern. They are moved, so take has to run over them first. The last
            // argument is false because this read leaves out their times.
            if (keep && err.empty())
                cache::keep_listing(path, ticket, cell, e, std::move(children), false);
        }
        // Set only once loading has succeeded: an error return above leaves the handle's earlier
        // list and position usable.
        h->key.set(1, which, dir, wild);
        h->items.swap(items);
        h->kinds.swap(kinds);
        h->pos = 0;
    }
    // Reached at once for an empty list. The key stays, so further calls with the same arguments
    // keep answering CDS_EMPTY rather than starting again.
    if (h->pos >= h->items.size())
        return finish(flags, CDS_EMPTY);
    // The caller gets a pointer into this copy, which the next name overwrites; it must not be
    // freed.
    h->current = h->items[h->pos];
    if (kind_out)
        *kind_out = h->kinds[h->pos] == cell::ns_clearinghouse ? cdsCH : cdsObj;
    ++h->pos;
    if (out)
        *out = h->current.data();
    return finish(flags, CDS_SUCCESS);
}

// Shared by cdsDelObj and cdsDelSLink, with entry_type also choosing the call name used for the
// fault check. The delete goes by the name entry_of resolved, not by the caller's text.
int remove(const char *text, int entry_type, cdsFlagStat_t *flags)
{
    if (int rc; faulted(entry_type == cdsSLink ? "cdsDelSLink" : "cdsDelObj", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string name, err;
    cell::NsEntry e;
    int st = entry_of(text, entry_type, true, s, name, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    switch (cell::ns_delete(*s, name, err)) {
    case cell::NsResult::ok:
        return finish(flags, CDS_SUCCESS);
    case cell::NsResult::not_empty:
        return finish(flags, CDS_NOTEMPTY);
    // The delete can still miss an entry that entry_of found, so this case gets the answer for an
    // unknown name and not a general failure.
    case cell::NsResult::not_found:
        return unknown(*s, name, flags);
    default:
        return finish(flags, CDS_NOCOMMUNICATION);
    }
}

// Borrows the caller's octets, so the view must not outlive the value. The length decides the
// size, which keeps zero octets inside a value; a missing value reads as empty.
std::string_view value_view(const cds_attrvalue_t *v)
{
    if (!v || !v->value)
        return {};
    return std::string_view(reinterpret_cast<const char *>(v->value), v->length);
}

std::string value_text(const cds_attrvalue_t *v) { return std::string(value_view(v)); }

} // namespace

extern "C" {

// Returns null when a fault is set for the call or memory runs out. The handle freed last is
// reused first, already reset by cdsFreeHandle.
cds_handle_t cdsGetHandle(void)
{
    unsigned32 st;
    if (dce::fault::check_at("cdsGetHandle", store_path(), &st))
        return nullptr;
    auto &kept = free_handles.kept;
    if (kept.empty())
        return new (std::nothrow) cds_handle_s;
    cds_handle_s *h = kept.back();
    kept.pop_back();
    // Reuse runs no constructor, so the count and the magic are restored by hand.
    dce::handles::opened(dce::handles::clerk_handle);
    h->magic = cds_handle_s::live;
    return h;
}

void cdsFreeHandle(cds_handle_t h)
{
    if (!valid(h))
        return;
    // Done first, so a second free of a kept handle stops at valid and can't put it in the list
    // twice.
    h->magic = 0;
    auto &kept = free_handles.kept;
    // With 8 handles already kept this one is deleted, and its counted member does the closing
    // count; the kept path has to count it itself at the end.
    if (kept.size() >= FreeHandles::max) {
        delete h;
        return;
    }
    // as a new one: no position, no names or values (the buffers stay)
    h->key.call = 0;
    h->key.type = 0;
    h->key.name.clear();
    h->key.more.clear();
    h->items.clear();
    h->kinds.clear();
    h->added.clear();
    h->pos = 0;
    h->current.clear();
    h->value = {};
    h->cts = {};
    kept.push_back(h);
    dce::handles::closed(dce::handles::clerk_handle);
}

// With call 0 the key matches neither an enumeration nor an attribute read, so the next call loads
// afresh. The current name or value is left alone, and a pointer handed out earlier still reads
// the same.
void cdsClearHandle(cds_handle_t h)
{
    if (valid(h)) {
        h->key.call = 0;
        h->items.clear();
        h->pos = 0;
    }
}

// Gives the attribute's next value together with the time it was added. The unnamed string
// argument is ignored.
int cdsReadAttrValue(const char *name, cds_handle_t h, const char *attr, int entry_type, const char *,
                     cds_attrvalue_t **value, cds_cts_t **cts, cdsFlagStat_t *flags)
{
    if (value)
        *value = nullptr;
    if (cts)
        *cts = nullptr;
    const std::string &path = store_path();
    if (int rc; faulted("cdsReadAttrValue", path, flags, rc))
        return rc;
    if (!valid(h))
        return finish(flags, CDS_NOHANDLE);
    if (!attr)
        return finish(flags, CDS_INVALIDNAME);
    if (!h->key.is(2, entry_type, name, attr)) {
        cell::NsEntry e;
        std::vector<cell::NsValue> values;
        // Unlike enumerate, the old position is given up before the read, so a failed read leaves
        // the handle without one.
        h->key.call = 0;
        int st = values_of(path, name, entry_type, attr, e, values, flags);
        if (st != CDS_SUCCESS)
            return st;
        h->key.set(2, entry_type, name, attr);
        h->items.clear();
        h->added.clear();
        // items and added run in parallel: one index serves both the value and its time.
        for (auto &v : values) {
            h->items.push_back(std::move(v.octets));
            h->added.push_back(v.added);
        }
        h->pos = 0;
    }
    // An attribute without values ends here on the first call, the same way as one whose values
    // have all been given.
    if (h->pos >= h->items.size())
        return finish(flags, CDS_EMPTY);
    auto stamp = cell::ns_stamp_octets(h->added[h->pos]);
    // Copies as many octets as ts holds, so the stamp must not be shorter than that.
    std::memcpy(h->cts.ts, stamp.data(), sizeof h->cts.ts);
    if (cts)
        *cts = &h->cts;
    h->current = h->items[h->pos++];
    // The store gives plain octets, so the syntax is told from the attribute's name; other
    // attributes are reported as cds_byte.
    h->value.val_syntax = std::strcmp(attr, "CDS_LinkTimeout") == 0                                ? cds_Timeout
                          : std::strcmp(attr, "CDS_CTS") == 0 || std::strcmp(attr, "CDS_UTS") == 0 ? cds_Timestamp
                                                                                                   : cds_byte;
    h->value.length = static_cast<unsigned32>(h->current.size());
    // Points into current, so the value stays readable only until the handle's next result,
    // clearing by cdsFreeHandle included.
    h->value.value = reinterpret_cast<unsigned char *>(h->current.data());
    if (value)
        *value = &h->value;
    return finish(flags, CDS_SUCCESS);
}

// Looks for one exact value among all those of the attribute, implied ones included, and needs no
// handle. CDS_EMPTY means the entry exists but lacks the value.
int cdsTestAttrValue(const char *name, const char *attr, int entry_type, const cds_attrvalue_t *value,
                     cdsFlagStat_t *flags)
{
    const std::string &path = store_path();
    if (int rc; faulted("cdsTestAttrValue", path, flags, rc))
        return rc;
    cell::NsEntry e;
    std::vector<cell::NsValue> values;
    int st = values_of(path, name, entry_type, attr ? attr : "", e, values, flags);
    if (st != CDS_SUCCESS)
        return st;
    // Five octets holding cds_byte, 3 and "abc" pass the test below, as 5 - 2 = 3, and "abc" is
    // compared. Other values are compared whole.
    std::string_view want = value_view(value);
    // a class value: type octet, length octet, name
    if (want.size() >= 2 && static_cast<unsigned char>(want[0]) == cds_byte &&
        static_cast<unsigned char>(want[1]) == want.size() - 2)
        want.remove_prefix(2);
    for (const auto &v : values)
        if (v.octets == want)
            return finish(flags, CDS_SUCCESS);
    return finish(flags, CDS_EMPTY);
}

int cdsAddAttrValue(const char *name, const char *attr, int attr_type, int entry_type, const cds_attrvalue_t *value,
                    cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsAddAttrValue", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    cell::NsEntry e;
    // The entry is looked up before attr and value are checked, so a bad name is reported ahead of
    // a missing attribute.
    int st = entry_of(name, entry_type, true, s, canon, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    if (!attr || !*attr || !value)
        return finish(flags, CDS_INVALIDNAME);
    return finish(flags, cell::ns_add_value(*s, canon, attr, value_text(value), attr_type == cdsSingle, err) ==
                                 cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsRmAttr(const char *name, const char *attr, int entry_type, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsRmAttr", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    cell::NsEntry e;
    int st = entry_of(name, entry_type, true, s, canon, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    if (!attr || !*attr)
        return finish(flags, CDS_INVALIDNAME);
    // The null stands where a single value would be named: the call is for the attribute as a
    // whole.
    return finish(flags, cell::ns_remove_value(*s, canon, attr, nullptr, err) == cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsEnumChild(const char *dir, cds_handle_t h, const char *wild, char **name, cdsFlagStat_t *flags)
{
    return enumerate(dir, h, wild, name, nullptr, cdsDir, flags);
}

int cdsEnumObj(const char *dir, cds_handle_t h, const char *wild, char **name, int *kind, cdsFlagStat_t *flags)
{
    return enumerate(dir, h, wild, name, kind, cdsObj, flags);
}

int cdsEnumSLink(const char *dir, cds_handle_t h, const char *wild, char **name, cdsFlagStat_t *flags)
{
    return enumerate(dir, h, wild, name, nullptr, cdsSLink, flags);
}

int cdsCreateObj(const char *name, const cds_attrvalue_t *cls, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsCreateObj", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    int st = create(name, cell::ns_object, flags, s, canon);
    // Without a class the status of create is the result, and the flags it was given need no
    // second finish.
    if (st != CDS_SUCCESS || !cls)
        return st;
    return finish(flags, cell::ns_add_value(*s, canon, attr_class, value_text(cls), true, err) == cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsDelObj(const char *name, cdsFlagStat_t *flags) { return remove(name, cdsObj, flags); }

int cdsCreateSLink(const char *name, const char *target, const cds_timeout_t *timeout, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsCreateSLink", flags, rc))
        return rc;
    std::string t;
    // Checked before create, so a bad target fails without leaving a new link behind.
    if (!target || name_of(target, t) != CDS_SUCCESS)
        return finish(flags, CDS_INVALIDNAME);
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    int st = create(name, cell::ns_softlink, flags, s, canon);
    if (st != CDS_SUCCESS)
        return st;
    // The target is stored as a full name, so a caller's cell-relative text doesn't end up in the
    // link as it was typed.
    bool ok = cell::ns_add_value(*s, canon, attr_link_target, cell::ns_full_form(full_name(t)), true, err) ==
              cell::NsResult::ok;
    // The timeout is kept as the raw bytes of the struct, so its layout is part of the stored
    // data; cdsReadAttrValue gives those bytes back as cds_Timeout. With a null timeout the
    // attribute isn't written.
    if (ok && timeout)
        ok = cell::ns_add_value(*s, canon, "CDS_LinkTimeout",
                                std::string(reinterpret_cast<const char *>(timeout), sizeof *timeout), true,
                                err) == cell::NsResult::ok;
    return finish(flags, ok ? CDS_SUCCESS : CDS_NOCOMMUNICATION);
}

int cdsDelSLink(const char *name, cdsFlagStat_t *flags) { return remove(name, cdsSLink, flags); }

} // extern "C"
