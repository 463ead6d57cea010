// The directory clerk calls over the namespace section of the cell store.
#include <dce/cds.h>

#include "../rpcns/ns_internal.h"

#include <fnmatch.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

using namespace dce::ns;

struct cds_handle_s {
    static constexpr std::uint32_t live = 0x43445348;
    std::uint32_t magic = live;
    std::string key; // what the position belongs to
    std::vector<std::string> items;
    std::vector<int> kinds;
    std::size_t pos = 0;
    std::string current;
    cds_attrvalue_t value{};
};

namespace {

int finish(cdsFlagStat_t *flags, int status, int result = CDS_ERROR)
{
    if (flags) {
        flags->fsLocStat = status;
        flags->fsCDSStat = status;
    }
    return status == CDS_SUCCESS ? CDS_SUCCESS : status == CDS_EMPTY ? CDS_EMPTY : result;
}

// the cell-relative name, or a CDS status
int name_of(const char *text, std::string &out)
{
    unsigned32 st = canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(text), out);
    return st == rpc_s_ok ? CDS_SUCCESS : st == rpc_s_entry_not_found ? CDS_UNKNOWNENTRY : CDS_INVALIDNAME;
}

// Unknown entry: the longest prefix of the name that exists goes in fsPartialRes.
int unknown(cell::Store &s, const std::string &name, cdsFlagStat_t *flags)
{
    if (flags) {
        std::string p = cell::ns_parent(name), err;
        cell::NsEntry e;
        while (!p.empty() && !cell::ns_find(s, p, e, err))
            p = cell::ns_parent(p);
        std::string full = full_name(p);
        std::snprintf(flags->fsPartialRes, sizeof flags->fsPartialRes, "%s", full.c_str());
    }
    return finish(flags, CDS_UNKNOWNENTRY);
}

bool kind_fits(int kind, int entry_type)
{
    switch (entry_type) {
    case cdsDir: return kind == cell::ns_directory;
    case cdsObj: return kind == cell::ns_object || kind == cell::ns_clearinghouse;
    case cdsSLink: return kind == cell::ns_softlink;
    case cdsCH: return kind == cell::ns_clearinghouse;
    default: return true;
    }
}

// Opens the store and finds the entry of the type; CDS_SUCCESS or the status.
int entry_of(const char *text, int entry_type, bool write, std::unique_ptr<cell::Store> &s, std::string &name,
             cell::NsEntry &e, cdsFlagStat_t *flags)
{
    if (flags)
        flags->fsPartialRes[0] = '\0';
    int st = name_of(text, name);
    if (st != CDS_SUCCESS)
        return finish(flags, st);
    unsigned32 ost;
    s = open_store(write, ost);
    if (!s)
        return finish(flags, ost == rpc_s_entry_not_found ? CDS_UNKNOWNENTRY : CDS_NOCOMMUNICATION);
    std::string err;
    if (!cell::ns_find(*s, name, e, err))
        return err.empty() ? unknown(*s, name, flags) : finish(flags, CDS_NOCOMMUNICATION);
    if (!kind_fits(e.kind, entry_type))
        return entry_type == cdsSLink ? finish(flags, CDS_NOTLINKED) : unknown(*s, name, flags);
    return CDS_SUCCESS;
}

// Values of an attribute, with those every entry of the kind carries.
std::vector<std::string> values_of(cell::Store &s, const cell::NsEntry &e, const std::string &attr)
{
    std::string err;
    auto v = cell::ns_values(s, e.name, attr, err);
    if (v.empty() && e.kind == cell::ns_directory && attr == "CDS_DirectoryVersion")
        v.push_back(std::string{3, 0});
    if (v.empty() && e.kind == cell::ns_clearinghouse && attr == attr_class)
        v.push_back("CDS_Clearinghouse");
    return v;
}

bool valid(cds_handle_t h) { return h && h->magic == cds_handle_s::live; }

int enumerate(const char *dir, cds_handle_t h, const char *wild, char **out, int *kind_out, int which,
              cdsFlagStat_t *flags)
{
    if (out)
        *out = nullptr;
    if (!valid(h))
        return finish(flags, CDS_NOHANDLE);
    std::string key = "enum" + std::to_string(which) + ":" + (dir ? dir : "") + ":" + (wild ? wild : "");
    if (h->key != key) {
        std::unique_ptr<cell::Store> s;
        std::string name, err;
        cell::NsEntry e;
        int st = entry_of(dir, 0, false, s, name, e, flags);
        if (st != CDS_SUCCESS)
            return st;
        if (e.kind != cell::ns_directory)
            return finish(flags, CDS_NOTADIRECTORY);
        h->key = key;
        h->items.clear();
        h->kinds.clear();
        h->pos = 0;
        for (const auto &c : cell::ns_children(*s, name, err)) {
            bool fits = which == cdsDir ? c.kind == cell::ns_directory
                        : which == cdsSLink ? c.kind == cell::ns_softlink
                                            : (c.kind == cell::ns_object || c.kind == cell::ns_clearinghouse);
            std::string leaf = c.name.substr(c.name.rfind('/') + 1);
            if (fits && (!wild || fnmatch(wild, leaf.c_str(), 0) == 0)) {
                h->items.push_back(leaf);
                h->kinds.push_back(c.kind);
            }
        }
    }
    if (h->pos >= h->items.size())
        return finish(flags, CDS_EMPTY);
    h->current = h->items[h->pos];
    if (kind_out)
        *kind_out = h->kinds[h->pos] == cell::ns_clearinghouse ? cdsCH : cdsObj;
    ++h->pos;
    if (out)
        *out = h->current.data();
    return finish(flags, CDS_SUCCESS);
}

int create(const char *text, int kind, cdsFlagStat_t *flags, std::unique_ptr<cell::Store> &s, std::string &name)
{
    if (flags)
        flags->fsPartialRes[0] = '\0';
    int st = name_of(text, name);
    if (st != CDS_SUCCESS)
        return finish(flags, st);
    unsigned32 ost;
    s = open_store(true, ost);
    if (!s)
        return finish(flags, CDS_NOCOMMUNICATION);
    std::string err;
    switch (cell::ns_create(*s, name, kind, err)) {
    case cell::NsResult::ok: return finish(flags, CDS_SUCCESS);
    case cell::NsResult::exists: return finish(flags, CDS_ENTRYEXISTS);
    case cell::NsResult::parent_missing: return unknown(*s, name, flags);
    case cell::NsResult::parent_not_directory: return finish(flags, CDS_NOTADIRECTORY);
    default: return finish(flags, CDS_NOCOMMUNICATION);
    }
}

int remove(const char *text, int entry_type, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string name, err;
    cell::NsEntry e;
    int st = entry_of(text, entry_type, true, s, name, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    switch (cell::ns_delete(*s, name, err)) {
    case cell::NsResult::ok: return finish(flags, CDS_SUCCESS);
    case cell::NsResult::not_empty: return finish(flags, CDS_NOTEMPTY);
    case cell::NsResult::not_found: return unknown(*s, name, flags);
    default: return finish(flags, CDS_NOCOMMUNICATION);
    }
}

std::string value_text(const cds_attrvalue_t *v)
{
    if (!v || (!v->value && v->length))
        return {};
    return std::string(reinterpret_cast<const char *>(v->value), v->length);
}

} // namespace

extern "C" {

cds_handle_t cdsGetHandle(void) { return new (std::nothrow) cds_handle_s; }

void cdsFreeHandle(cds_handle_t h)
{
    if (valid(h)) {
        h->magic = 0;
        delete h;
    }
}

void cdsClearHandle(cds_handle_t h)
{
    if (valid(h)) {
        h->key.clear();
        h->items.clear();
        h->pos = 0;
    }
}

int cdsReadAttrValue(const char *name, cds_handle_t h, const char *attr, int entry_type, const char *,
                     cds_attrvalue_t **value, cds_cts_t **cts, cdsFlagStat_t *flags)
{
    if (value)
        *value = nullptr;
    if (cts)
        *cts = nullptr;
    if (!valid(h))
        return finish(flags, CDS_NOHANDLE);
    if (!attr)
        return finish(flags, CDS_INVALIDNAME);
    std::string key = "read:" + std::string(name ? name : "") + ":" + attr + ":" + std::to_string(entry_type);
    if (h->key != key) {
        std::unique_ptr<cell::Store> s;
        std::string canon;
        cell::NsEntry e;
        h->key.clear();
        int st = entry_of(name, entry_type, false, s, canon, e, flags);
        if (st != CDS_SUCCESS)
            return st;
        h->key = key;
        h->items = values_of(*s, e, attr);
        h->pos = 0;
    }
    if (h->pos >= h->items.size())
        return finish(flags, CDS_EMPTY);
    h->current = h->items[h->pos++];
    h->value.val_syntax = cds_byte;
    h->value.length = static_cast<unsigned32>(h->current.size());
    h->value.value = reinterpret_cast<unsigned char *>(h->current.data());
    if (value)
        *value = &h->value;
    return finish(flags, CDS_SUCCESS);
}

int cdsTestAttrValue(const char *name, const char *attr, int entry_type, const cds_attrvalue_t *value,
                     cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string canon;
    cell::NsEntry e;
    int st = entry_of(name, entry_type, false, s, canon, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    std::string want = value_text(value);
    // a class value: type octet, length octet, name
    if (want.size() >= 2 && static_cast<unsigned char>(want[0]) == cds_byte &&
        static_cast<unsigned char>(want[1]) == want.size() - 2)
        want = want.substr(2);
    for (const auto &v : values_of(*s, e, attr ? attr : ""))
        if (v == want)
            return finish(flags, CDS_SUCCESS);
    return finish(flags, CDS_EMPTY);
}

int cdsAddAttrValue(const char *name, const char *attr, int single_valued, int entry_type,
                    const cds_attrvalue_t *value, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    cell::NsEntry e;
    int st = entry_of(name, entry_type, true, s, canon, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    if (!attr || !*attr || !value)
        return finish(flags, CDS_INVALIDNAME);
    return finish(flags, cell::ns_add_value(*s, canon, attr, value_text(value), single_valued != 0, err) ==
                                 cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsRmAttr(const char *name, const char *attr, int entry_type, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    cell::NsEntry e;
    int st = entry_of(name, entry_type, true, s, canon, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    if (!attr || !*attr)
        return finish(flags, CDS_INVALIDNAME);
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

int cdsCreateDir(const char *name, const char *, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string canon;
    return create(name, cell::ns_directory, flags, s, canon);
}

int cdsDelDir(const char *name, cdsFlagStat_t *flags) { return remove(name, cdsDir, flags); }

int cdsCreateObj(const char *name, const cds_attrvalue_t *cls, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    int st = create(name, cell::ns_object, flags, s, canon);
    if (st != CDS_SUCCESS || !cls)
        return st;
    return finish(flags, cell::ns_add_value(*s, canon, attr_class, value_text(cls), true, err) == cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsDelObj(const char *name, cdsFlagStat_t *flags) { return remove(name, cdsObj, flags); }

int cdsCreateSLink(const char *name, const char *target, unsigned32, cdsFlagStat_t *flags)
{
    std::string t;
    if (!target || name_of(target, t) != CDS_SUCCESS)
        return finish(flags, CDS_INVALIDNAME);
    std::unique_ptr<cell::Store> s;
    std::string canon, err;
    int st = create(name, cell::ns_softlink, flags, s, canon);
    if (st != CDS_SUCCESS)
        return st;
    return finish(flags, cell::ns_add_value(*s, canon, attr_link_target, full_name(t), true, err) ==
                                 cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsDelSLink(const char *name, cdsFlagStat_t *flags) { return remove(name, cdsSLink, flags); }

int cdsAddReplica(const char *dir, const char *clearinghouse, int replica_type, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s, s2;
    std::string d, ch, err;
    cell::NsEntry de, ce;
    int st = entry_of(dir, cdsDir, true, s, d, de, flags);
    if (st != CDS_SUCCESS)
        return st;
    std::string chname;
    if (!clearinghouse || name_of(clearinghouse, chname) != CDS_SUCCESS)
        return finish(flags, CDS_INVALIDNAME);
    if (!cell::ns_find(*s, chname, ce, err))
        return unknown(*s, chname, flags);
    if (ce.kind != cell::ns_clearinghouse)
        return finish(flags, CDS_NOTACLEARINGHOUSE);
    if (replica_type < cdsMaster || replica_type > cdsReadOnly)
        return finish(flags, CDS_BADVALUE);
    // the directory's UUID, made when first needed
    auto ids = cell::ns_values(*s, d, "CDS_ObjectUUID", err);
    std::string id;
    if (ids.empty() || ids.front().size() != 16) {
        uuid_t u;
        unsigned32 ust;
        uuid_create(&u, &ust);
        id = encode_uuid(u);
        cell::ns_add_value(*s, d, "CDS_ObjectUUID", id, true, err);
    } else {
        id = ids.front();
    }
    unsigned char full[1100];
    int size = sizeof full;
    if (cdsCvtStrToFull(full_name(d).c_str(), full, &size) != CDS_SUCCESS)
        return finish(flags, CDS_INVALIDNAME);
    std::string value = id + std::string(reinterpret_cast<char *>(full), static_cast<std::size_t>(size));
    for (const auto &v : cell::ns_values(*s, chname, "CDS_CHDirectories", err))
        if (v.size() > 16 && v.substr(16) == value.substr(16))
            return finish(flags, CDS_ALREADYREPLICA);
    return finish(flags, cell::ns_add_value(*s, chname, "CDS_CHDirectories", value, false, err) ==
                                 cell::NsResult::ok
                             ? CDS_SUCCESS
                             : CDS_NOCOMMUNICATION);
}

int cdsSkulkDir(const char *dir, cdsFlagStat_t *flags)
{
    std::unique_ptr<cell::Store> s;
    std::string d;
    cell::NsEntry e;
    return entry_of(dir, cdsDir, false, s, d, e, flags) == CDS_SUCCESS ? finish(flags, CDS_SUCCESS)
                                                                         : CDS_ERROR;
}

int cdsCreateCTS(cds_cts_t *cts)
{
    if (!cts)
        return CDS_ERROR;
    // 100 ns units since 15 October 1582, then the low 48 bits of the process id as node
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    static unsigned long long last;
    unsigned long long t = (static_cast<unsigned long long>(now.tv_sec) + 12219292800ull) * 10000000ull +
                           static_cast<unsigned long long>(now.tv_nsec) / 100;
    t = t <= last ? last + 1 : t;
    last = t;
    for (int i = 0; i < 8; ++i)
        cts->ts[i] = static_cast<unsigned char>(t >> (8 * i));
    unsigned long long node = static_cast<unsigned long long>(getpid());
    for (int i = 0; i < 6; ++i)
        cts->ts[8 + i] = static_cast<unsigned char>(node >> (8 * i));
    return CDS_SUCCESS;
}

int cdsExpandStrFull(const char *name, char *out, int *size)
{
    std::string canon;
    if (!out || !size || name_of(name, canon) != CDS_SUCCESS)
        return CDS_ERROR;
    std::string full = full_name(canon);
    if (full.size() + 1 > static_cast<std::size_t>(*size))
        return CDS_ERROR;
    std::memcpy(out, full.c_str(), full.size() + 1);
    *size = static_cast<int>(full.size());
    return CDS_SUCCESS;
}

int cdsCvtFullToStr(const unsigned char *full, unsigned32 avail, char *out, int *size)
{
    if (!full || !out || !size || avail < 2)
        return CDS_BADVALUE;
    std::size_t len = full[0] | full[1] << 8;
    if (len + 2 > avail || len + 1 > static_cast<std::size_t>(*size) || std::memchr(full + 2, 0, len))
        return CDS_BADVALUE;
    std::memcpy(out, full + 2, len);
    out[len] = '\0';
    *size = static_cast<int>(len);
    return CDS_SUCCESS;
}

int cdsCvtStrToFull(const char *name, unsigned char *out, int *size)
{
    if (!name || !out || !size)
        return CDS_INVALIDNAME;
    std::size_t len = std::strlen(name);
    if (len > 0xffff || len + 2 > static_cast<std::size_t>(*size))
        return CDS_INVALIDNAME;
    out[0] = static_cast<unsigned char>(len);
    out[1] = static_cast<unsigned char>(len >> 8);
    std::memcpy(out + 2, name, len);
    *size = static_cast<int>(len + 2);
    return CDS_SUCCESS;
}

} // extern "C"
