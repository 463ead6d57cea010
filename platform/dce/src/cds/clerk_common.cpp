// Shared steps of the directory clerk calls.
#include "clerk_internal.h"

#include "clerk_cache.h"

#include "../rpc/fault.h"

#include <cell/store.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace dce::cds {

using namespace dce::ns;

// Helpers that take a clerk call from the caller's name to an entry in the store and turn the
// outcome into a flag record and return code. entry_of chains open_named (name read, store
// opened), find_entry (soft links followed, row fetched) and a kind check, while create shares the
// first step and then inserts. Failures end in finish, which writes the status, or in unknown,
// which first records how much of the name exists. The opened store and resolved name go back
// through reference parameters, so a caller can go on working on the same store.
int finish(cdsFlagStat_t *flags, int status, int result)
{
    if (flags) {
        flags->fsLocStat = status;
        flags->fsCDSStat = status;
    }
    // An empty result keeps its own return code; other failures collapse to result, and the
    // detailed status is found only in the flags.
    return status == CDS_SUCCESS ? CDS_SUCCESS : status == CDS_EMPTY ? CDS_EMPTY : result;
}

const std::string &store_path() { return cell::thread_default_path(); }

bool faulted(const char *call, cdsFlagStat_t *flags, int &rc) { return faulted(call, store_path(), flags, rc); }

bool faulted(const char *call, const std::string &path, cdsFlagStat_t *flags, int &rc)
{
    unsigned32 st;
    if (!dce::fault::check_at(call, path, &st))
        return false;
    rc = finish(flags, static_cast<int>(st));
    return true;
}

void set_partial(cdsFlagStat_t *flags, const std::string &full)
{
    if (!flags)
        return;
    // One octet is held back for the terminator, so a name exactly as long as the buffer loses its
    // last character.
    std::size_t n = std::min(full.size(), sizeof flags->fsPartialRes - 1);
    std::memcpy(flags->fsPartialRes, full.data(), n);
    flags->fsPartialRes[n] = '\0';
}

int name_of(const char *text, std::string &out, const std::string *cell)
{
    unsigned32 st = canonical(rpc_c_ns_syntax_dce, reinterpret_cast<const unsigned char *>(text), out, cell);
    return st == rpc_s_ok ? CDS_SUCCESS : st == rpc_s_entry_not_found ? CDS_UNKNOWNENTRY : CDS_INVALIDNAME;
}

int unknown(cell::Store &s, const std::string &name, cdsFlagStat_t *flags)
{
    if (flags) {
        std::string p = cell::ns_parent(name), err;
        // The walk starts at the parent, never the name itself: for /.:/a/b/c with only /.:/a
        // present it tries /.:/a/b, then stops at /.:/a. Without flags nobody would see the
        // answer, so the lookups are skipped.
        cell::NsEntry e;
        while (!p.empty() && !cell::ns_find(s, p, e, err))
            p = cell::ns_parent(p);
        set_partial(flags, full_name(p));
    }
    return finish(flags, CDS_UNKNOWNENTRY);
}

int open_named(const char *text, bool write, std::unique_ptr<cell::Store> &s, std::string &name, cdsFlagStat_t *flags,
               const std::string *cell)
{
    // Cleared before anything can fail, so a partial name from an earlier call on the same record
    // cannot be taken for this one's.
    if (flags)
        flags->fsPartialRes[0] = '\0';
    int st = name_of(text, name, cell);
    if (st != CDS_SUCCESS)
        return finish(flags, st);
    unsigned32 ost;
    s = open_store(write, ost);
    if (!s)
        return finish(flags, ost == rpc_s_entry_not_found ? CDS_UNKNOWNENTRY : CDS_NOCOMMUNICATION);
    // a reading call's statements share one read transaction (ended when s is given back)
    std::string err;
    if (!write && !s->begin_read(err))
        return finish(flags, CDS_NOCOMMUNICATION);
    return CDS_SUCCESS;
}

int find_entry(cell::Store &s, std::string &name, cell::NsEntry &e, cdsFlagStat_t *flags)
{
    std::string err;
    // through_links rewrites name in place, so ns_find looks up the resolved name. An empty err
    // means the entry is absent; text in err means the store itself failed.
    if (through_links(s, name) != rpc_s_ok || !cell::ns_find(s, name, e, err))
        return err.empty() ? unknown(s, name, flags) : finish(flags, CDS_NOCOMMUNICATION);
    return CDS_SUCCESS;
}

bool kind_fits(int kind, int entry_type)
{
    switch (entry_type) {
    case cdsDir:
        return kind == cell::ns_directory;
    case cdsObj:
        // A clearinghouse may also be read as an object, but an object may not be read as a
        // clearinghouse.
        return kind == cell::ns_object || kind == cell::ns_clearinghouse;
    case cdsSLink:
        return kind == cell::ns_softlink;
    case cdsCH:
        return kind == cell::ns_clearinghouse;
    default:
        return true;
    }
}

bool from_times(int kind, const char *attr)
{
    // attr must not be null, since building the view measures its length.
    std::string_view a = attr; // compared by length first: most attributes asked for are none of these
    if (a == "CDS_CTS" || a == "CDS_UTS")
        return true;
    if (kind == cell::ns_directory)
        return a == "CDS_DirectoryVersion";
    return kind == cell::ns_clearinghouse && (a == attr_class || a == "CDS_CHState");
}

int entry_of(const char *text, int entry_type, bool write, std::unique_ptr<cell::Store> &s, std::string &name,
             cell::NsEntry &e, cdsFlagStat_t *flags, const std::string *cell)
{
    int st = open_named(text, write, s, name, flags, cell);
    if (st != CDS_SUCCESS)
        return st;
    st = find_entry(*s, name, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    // The entry exists but is of another kind. Asking for a link gets its own status; other types
    // report an unknown entry, with the partial name ending at or above the parent.
    if (!kind_fits(e.kind, entry_type))
        return entry_type == cdsSLink ? finish(flags, CDS_NOTLINKED) : unknown(*s, name, flags);
    // Success leaves the status fields unwritten, so the caller still has to call finish.
    return CDS_SUCCESS;
}

int kept_entry_of(const std::string &path, const char *text, int entry_type, const char *attr, cell::NsEntry &e,
                  std::vector<cell::NsValue> &values, cdsFlagStat_t *flags)
{
    std::string parent;
    // The flags are untouched on this path, so the caller can fall back to entry_of with the same
    // record.
    if (!text || !attr || !cache::entry(path, text, attr, entry_type, e, values, parent))
        return -1;
    if (flags)
        flags->fsPartialRes[0] = '\0';
    if (!kind_fits(e.kind, entry_type)) {
        if (entry_type == cdsSLink)
            return finish(flags, CDS_NOTLINKED);
        // the entry's own directory is the longest part of the name that exists
        set_partial(flags, parent);
        return finish(flags, CDS_UNKNOWNENTRY);
    }
    return CDS_SUCCESS;
}

int create(const char *text, int kind, cdsFlagStat_t *flags, std::unique_ptr<cell::Store> &s, std::string &name)
{
    int st = open_named(text, true, s, name, flags);
    if (st != CDS_SUCCESS)
        return st;
    std::string err;
    if (through_links(*s, name) != rpc_s_ok)
        return unknown(*s, name, flags);
    // On success s stays open, which lets cdsCreateDir add the replica through the same store.
    switch (cell::ns_create(*s, name, kind, err)) {
    case cell::NsResult::ok:
        return finish(flags, CDS_SUCCESS);
    case cell::NsResult::exists:
        return finish(flags, CDS_ENTRYEXISTS);
    case cell::NsResult::parent_missing:
        return unknown(*s, name, flags);
    case cell::NsResult::parent_not_directory:
        return finish(flags, CDS_NOTADIRECTORY);
    default:
        return finish(flags, CDS_NOCOMMUNICATION);
    }
}

} // namespace dce::cds
