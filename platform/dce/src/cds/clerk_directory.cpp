// Directories and their replicas. The stand-in keeps one copy of every directory; a
// replica is the record of it on both sides: a CDS_Replicas value (replica pointer) on
// the directory and a CDS_CHDirectories value (the directory's UUID and full name) on
// the clearinghouse.
#include "clerk_internal.h"

#include <cell/namespace_values.h>

using namespace dce::ns;
using namespace dce::cds;

namespace {

// Creates and deletes directories and keeps both halves of each replica record in step. Every
// entry point asks the fault table first, then resolves names through the shared clerk helpers,
// and reports through the flag record. add_replica writes the pair of values and forget_replicas
// takes away the clearinghouse half before a directory is deleted. The two halves find each other
// by the directory's full name, which follows a 16-octet UUID in the clearinghouse's value.
const char *const attr_uuid = "CDS_ObjectUUID";
const char *const attr_replicas = "CDS_Replicas";
const char *const attr_ch_dirs = "CDS_CHDirectories";
const char *const attr_ch_address = "CDS_CHLastAddress";

// the entry's UUID, made when first needed
bool uuid_of(cell::Store &s, const std::string &name, std::string &id, std::string &err)
{
    auto ids = cell::ns_values(s, name, attr_uuid, err);
    // Only a 16-octet value counts as a UUID; with anything else in first place a new one is
    // generated and stored.
    if (!ids.empty() && ids.front().size() == 16) {
        id = ids.front();
        return true;
    }
    uuid_t u;
    unsigned32 st;
    uuid_create(&u, &st);
    id = encode_uuid(u);
    return cell::ns_add_value(s, name, attr_uuid, id, true, err) == cell::NsResult::ok;
}

// The clearinghouse named by the caller, or the status.
int clearinghouse_of(cell::Store &s, const char *text, std::string &ch, cdsFlagStat_t *flags)
{
    cell::NsEntry e;
    // A null name is turned down here, before name_of would read it.
    if (!text || name_of(text, ch) != CDS_SUCCESS)
        return finish(flags, CDS_INVALIDNAME);
    if (int st = find_entry(s, ch, e, flags); st != CDS_SUCCESS)
        return st;
    return e.kind == cell::ns_clearinghouse ? CDS_SUCCESS : finish(flags, CDS_NOTACLEARINGHOUSE);
}

// Records a replica of the directory on the clearinghouse, both sides in one transaction.
int add_replica(cell::Store &s, const std::string &dir, const std::string &ch, int type, cdsFlagStat_t *flags)
{
    std::string dir_full = cell::ns_full_form(full_name(dir)), err;
    // A replica is recognised by directory name alone: the first 16 octets, the UUID, are skipped
    // and the rest must equal dir_full. Asking again with a different replica type therefore still
    // yields CDS_ALREADYREPLICA.
    for (const auto &v : cell::ns_values(s, ch, attr_ch_dirs, err))
        if (v.size() > 16 && v.compare(16, std::string::npos, dir_full) == 0)
            return finish(flags, CDS_ALREADYREPLICA);
    bool ok = s.transaction(
        [&](std::string &e) {
            std::string dir_id, ch_id;
            // UUIDs are made inside the transaction because either entry may not have one yet, and
            // both values written below embed one: the clearinghouse's value the directory's, the
            // pointer the clearinghouse's.
            if (!uuid_of(s, dir, dir_id, e) || !uuid_of(s, ch, ch_id, e))
                return false;
            auto towers = cell::ns_values(s, ch, attr_ch_address, e);
            std::string pointer = cell::ns_replica_pointer(ch_id, towers, type, full_name(ch), cell::ns_now());
            return cell::ns_add_value(s, ch, attr_ch_dirs, dir_id + dir_full, false, e) == cell::NsResult::ok &&
                   cell::ns_add_value(s, dir, attr_replicas, pointer, false, e) == cell::NsResult::ok;
        },
        err);
    return finish(flags, ok ? CDS_SUCCESS : CDS_NOCOMMUNICATION);
}

// Drops the directory from the clearinghouses that hold a replica of it.
void forget_replicas(cell::Store &s, const std::string &dir)
{
    std::string dir_full = cell::ns_full_form(full_name(dir)), err;
    for (const auto &v : cell::ns_values(s, dir, attr_replicas, err)) {
        cell::NsReplica r;
        std::string ch;
        // A pointer that cannot be decoded, or whose clearinghouse name cannot be read, is passed
        // over so the remaining replicas are still handled.
        if (!cell::ns_replica_of(v, r) || name_of(r.ch_name.c_str(), ch) != CDS_SUCCESS)
            continue;
        for (const auto &held : cell::ns_values(s, ch, attr_ch_dirs, err))
            if (held.size() > 16 && held.compare(16, std::string::npos, dir_full) == 0)
                cell::ns_remove_value(s, ch, attr_ch_dirs, &held, err);
    }
}

} // namespace

extern "C" {

int cdsCreateDir(const char *name, const char *clearinghouse, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsCreateDir", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string dir, ch;
    // A null or empty clearinghouse name means the directory is created with no replica record.
    bool master = clearinghouse && *clearinghouse;
    if (master) {
        unsigned32 ost;
        // The clearinghouse is checked before anything is created, so a bad name leaves no new
        // directory behind. The probe store closes at the end of this block, before create opens
        // the store for writing.
        auto probe = open_store(false, ost);
        if (!probe)
            return finish(flags, CDS_UNKNOWNENTRY);
        if (clearinghouse_of(*probe, clearinghouse, ch, flags) != CDS_SUCCESS)
            return CDS_ERROR;
    }
    int st = create(name, cell::ns_directory, flags, s, dir);
    if (st != CDS_SUCCESS || !master)
        return st;
    // This runs in a transaction after the creation, and its status replaces the success that
    // create put in the flags.
    return add_replica(*s, dir, ch, cdsMaster, flags);
}

int cdsDelDir(const char *name, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsDelDir", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string dir, err;
    cell::NsEntry e;
    int st = entry_of(name, cdsDir, true, s, dir, e, flags);
    if (st != CDS_SUCCESS)
        return st;
    // Compared after links are followed, so a link that leads to the cell root is refused as well.
    if (dir == "/.:")
        return finish(flags, CDS_NOACCESS);
    // Checked ahead of forget_replicas so that a directory with children keeps its replica
    // records.
    std::vector<cell::NsEntry> below = cell::ns_children(*s, dir, err);
    if (!below.empty())
        return finish(flags, CDS_NOTEMPTY);
    // Must come before the delete, because it finds the clearinghouses through the values stored
    // on the directory itself.
    forget_replicas(*s, dir);
    switch (cell::ns_delete(*s, dir, err)) {
    case cell::NsResult::ok:
        return finish(flags, CDS_SUCCESS);
    case cell::NsResult::not_empty:
        return finish(flags, CDS_NOTEMPTY);
    case cell::NsResult::not_found:
        return unknown(*s, dir, flags);
    default:
        return finish(flags, CDS_NOCOMMUNICATION);
    }
}

int cdsAddReplica(const char *dir, const char *clearinghouse, int replica_type, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsAddReplica", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string d, ch;
    cell::NsEntry de;
    int st = entry_of(dir, cdsDir, true, s, d, de, flags);
    if (st != CDS_SUCCESS)
        return st;
    // The detailed status is already in the flags.
    if (clearinghouse_of(*s, clearinghouse, ch, flags) != CDS_SUCCESS)
        return CDS_ERROR;
    // Both ends of the range are accepted. The check follows the name lookups, so an unknown
    // directory is reported ahead of a bad type.
    if (replica_type < cdsMaster || replica_type > cdsReadOnly)
        return finish(flags, CDS_BADVALUE);
    return add_replica(*s, d, ch, replica_type, flags);
}

int cdsSkulkDir(const char *dir, cdsFlagStat_t *flags)
{
    if (int rc; faulted("cdsSkulkDir", flags, rc))
        return rc;
    std::unique_ptr<cell::Store> s;
    std::string d;
    cell::NsEntry e;
    // With a single copy there is nothing to propagate, so the call opens the store for reading
    // and only confirms that the name leads to a directory.
    return entry_of(dir, cdsDir, false, s, d, e, flags) == CDS_SUCCESS ? finish(flags, CDS_SUCCESS) : CDS_ERROR;
}

} // extern "C"
