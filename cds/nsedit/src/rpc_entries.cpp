// Server entries, groups, profiles and object UUIDs.
#include "nsedit.h"

#include <cstdlib>
#include <cstring>

using namespace nsedit;

namespace {

// Changes server entries, groups, profiles and object UUIDs through the rpc_ns_ calls of the RPC
// runtime. A command procedure takes its arguments from numbered slots of the parsed syntax, in
// many cases checks the entry's kind first, makes its call, and turns a bad status into a message
// on stderr and a small non-zero result. Commands that differ in a detail share addElement,
// changeMembers, exportObjects or removeNsiEntry. Bindings are exported through one shared
// interface template, so exportInterface has to run before the export that uses its handle.
const char notServer[] = "%s: Error: %s is not a server entry\n";
const char notProfile[] = "%s: Error: %s is not a profile\n";
const char notGroup[] = "%s: Error: %s is not a group\n";

// the CDSAUX_NULL template carrying the interface of "-ifuuid" and "-ifversion"
rpc_if_handle_t exportInterface(cmd_Syntax *s, int uuidSlot, int versionSlot)
{
    rpc_if_id_t id;
    interfaceId(s, uuidSlot, versionSlot, id);
    // The template is shared state: a later call here replaces the interface, so the returned
    // handle belongs to the next export and should not be kept.
    cdsaux_SetTemplateInterface(&id);
    return CDSAUX_NULL_v0_0_c_ifspec;
}

// Adds one element for two commands. Without make the profile must exist already; with make it
// must not, and the add itself creates it. Like failures have different numbers: a missing
// interface gives 3 without make and 1 with it, a failed add 4 and 2.
int32_t addElement(cmd_Syntax *s, bool make)
{
    const char *profile = value(s, 0);
    if (!make) {
        if (int32_t r = checkType(profile, CDS_TYPE_RPC_PROFILE, LookupReport::ErrorLine, notProfile, 2))
            return r;
    } else if (cdsaux_DoesProfileExist(profile)) {
        std::fprintf(stderr, "%s: Error: profile %s already exists\n", programName, profile);
        return 1;
    }
    // Slot 2 is the interface and slot 3 the default flag. When both are given the flag wins and
    // the interface is not read.
    if (!given(s, 2) && !given(s, 3)) {
        std::fprintf(stderr, "%s: Error: interface uuid required if not adding default element.\n", programName);
        return make ? 1 : 3;
    }
    rpc_if_id_t id;
    unsigned32 priority = 0;
    // For a default element id stays unset, which is why the add gets a null interface, and the
    // priority stays 0 even when slot 5 is given.
    bool isDefault = given(s, 3);
    if (!isDefault) {
        interfaceId(s, 2, 4, id);
        if (const char *p = value(s, 5))
            priority = static_cast<unsigned32>(std::atoi(p));
    }
    const char *annotation = value(s, 6);
    unsigned32 st;
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, U(profile), isDefault ? nullptr : &id, rpc_c_ns_syntax_default,
                           U(value(s, 1)), priority, annotation ? U(annotation) : nullptr, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: error adding element %s to %s: %s.\n", programName, value(s, 1), profile,
                     cdsaux_StatusText(st));
        return make ? 2 : 4;
    }
    return 0;
}

// each member added or removed; the result is the number that failed
int32_t changeMembers(cmd_Syntax *s, int slot, bool add)
{
    const char *group = value(s, 0);
    int32_t failed = 0;
    // Each member is a directory call of its own, so a failure does not stop the loop and earlier
    // changes stay. If the second of three members fails, the first and third are still done and
    // the result is 1.
    for (cmd_Item *i = s->parms[slot].items; i; i = i->next) {
        unsigned32 st;
        if (add)
            rpc_ns_group_mbr_add(rpc_c_ns_syntax_default, U(group), rpc_c_ns_syntax_default, U(i->text.c_str()), &st);
        else
            rpc_ns_group_mbr_remove(rpc_c_ns_syntax_default, U(group), rpc_c_ns_syntax_default, U(i->text.c_str()),
                                    &st);
        if (st != rpc_s_ok) {
            std::fprintf(stderr,
                         add ? "%s: Error: unable to add %s member to %s group: %s\n"
                             : "%s: Error: unable to delete %s member from %s group: %s\n",
                         programName, i->text.c_str(), group, cdsaux_StatusText(st));
            ++failed;
        }
    }
    return failed;
}

// With a null interface and null bindings the export adds object UUIDs and nothing else. The
// entry's kind is not checked here. Gives 5 when the vector cannot be built and 6 when the export
// fails.
int32_t exportObjects(cmd_Syntax *s, int slot, const char *entry)
{
    UuidVector v;
    if (!uuidsFromValues(s, slot, v)) {
        std::fprintf(stderr, "%s: Error: unable to allocate object uuid vector.\n", programName);
        return 5;
    }
    unsigned32 st;
    rpc_ns_binding_export(rpc_c_ns_syntax_default, U(entry), nullptr, nullptr, v.get(), &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to export object uuids to %s: %s\n", programName, entry,
                     cdsaux_StatusText(st));
        return 6;
    }
    return 0;
}

// rmgroup, rmprofile and rmserverentry
int32_t removeNsiEntry(cmd_Syntax *s, CDSEntryTypeSet kind, int expungeSlot)
{
    const char *entry = value(s, 0);
    CDSEntryTypeSet set = 0;
    int32_t st = DetermineCDSEntryTypeSet(entry, cdsConfHi, &set);
    if (st != 0) {
        PrintDCEError(1, entry, "Unable to determine type of entry", static_cast<uint32_t>(st));
        return 1;
    }
    // Expunging comes before the kind test and skips the steps below; expungeEntry gets the whole
    // type set instead. The flag is in slot 3 for groups and server entries but in slot 1 for
    // profiles.
    if (given(s, expungeSlot))
        return expungeEntry(entry, set);
    if (!(set & kind)) {
        std::fprintf(stderr,
                     kind == CDS_TYPE_RPC_GROUP     ? "%s: Error: %s is not a CDS NSI group.\n"
                     : kind == CDS_TYPE_RPC_PROFILE ? "%s: Error: %s is not a CDS NSI profile.\n"
                                                    : "%s: Error: %s is not a CDS NSI server entry.\n",
                     programName, entry);
        return 2;
    }
    unsigned32 rst;
    int32_t result = 0;
    if (kind == CDS_TYPE_RPC_GROUP) {
        // This deletes the group attribute but leaves the directory entry and its object UUIDs,
        // hence the separate object step at the end.
        rpc_ns_group_delete(rpc_c_ns_syntax_default, U(entry), &rst);
        if (rst != rpc_s_ok) {
            std::fprintf(stderr, "%s: Error removing CDS group %s: %s\n", programName, entry, cdsaux_StatusText(rst));
            result = 1;
        }
    } else if (kind == CDS_TYPE_RPC_PROFILE) {
        rpc_ns_profile_delete(rpc_c_ns_syntax_default, U(entry), &rst);
        if (rst != rpc_s_ok) {
            std::fprintf(stderr, "%s: Error removing CDS profile %s: %s\n", programName, entry, cdsaux_StatusText(rst));
            result = 1;
        }
    } else {
        // An unexport works on one interface at a time, so the entry's interfaces are listed
        // first. In this branch result counts the failures.
        rpc_if_id_vector_p_t ids = nullptr;
        rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_default, U(entry), &ids, &rst);
        if (rst != rpc_s_ok) {
            PrintDCEError(1, entry, "Unable to obtain interface id vector", rst);
            result += 1;
        } else {
            for (unsigned32 i = 0; i < ids->count; ++i) {
                // The ids carry their versions, so an exact match removes one interface per pass:
                // with 1.0 and 1.2 exported, two passes take one each. The null object vector
                // leaves the object UUIDs alone.
                rpc_ns_mgmt_binding_unexport(rpc_c_ns_syntax_default, U(entry), ids->if_id[i], rpc_c_vers_exact,
                                             nullptr, &rst);
                if (rst != rpc_s_ok) {
                    std::fprintf(stderr, "%s: Error unexporting binding from CDS server entry %s: %s\n", programName,
                                 entry, cdsaux_StatusText(rst));
                    result += 1;
                }
            }
            rpc_if_id_vector_free(&ids, &rst);
            if (rst != rpc_s_ok) {
                PrintDCEError(1, entry, "Internal RPC interface vector free error", rst);
                result += 1;
            }
        }
    }
    // Profiles are left out because their slot 1 is the expunge flag. For the other kinds slot 1
    // lists object UUIDs; slot 2 without slot 1 makes DeleteObjectUuids take those of the entry
    // itself.
    if (kind != CDS_TYPE_RPC_PROFILE && (given(s, 1) || given(s, 2)))
        return DeleteObjectUuids(s, entry);
    return result;
}

} // namespace

// The entry must already be a server entry. Results are 1 or 2 from the kind check, 4 from
// makeBinding and 3 from the export.
int32_t nsedit_DoAddBinding(cmd_Syntax *s, void *)
{
    const char *entry = value(s, 0);
    if (int32_t r = checkType(entry, CDS_TYPE_RPC_SERVER, LookupReport::ErrorLine, notServer, 2))
        return r;
    Binding b;
    if (int32_t r = makeBinding(value(s, 1), value(s, 2), b))
        return r;
    rpc_if_handle_t ifs = exportInterface(s, 3, 4);
    unsigned32 st;
    rpc_ns_binding_export(rpc_c_ns_syntax_default, U(entry), ifs, &b.vector, nullptr, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to add binding to %s: %s\n", programName, entry, cdsaux_StatusText(st));
        return 3;
    }
    return 0;
}

// Has no kind check, because the export creates the entry when it is not there. Binding and object
// UUIDs go in with one export; without slot 5 a null vector is passed. Failures give 4 for the
// binding, 5 for the UUID vector and 3 for the export.
int32_t nsedit_DoMkServerEntry(cmd_Syntax *s, void *)
{
    const char *entry = value(s, 0);
    Binding b;
    if (int32_t r = makeBinding(value(s, 1), value(s, 2), b))
        return r;
    UuidVector v;
    if (given(s, 5) && !uuidsFromValues(s, 5, v)) {
        std::fprintf(stderr, "%s: Error: unable to allocate uuid vector.\n", programName);
        return 5;
    }
    rpc_if_handle_t ifs = exportInterface(s, 3, 4);
    unsigned32 st;
    rpc_ns_binding_export(rpc_c_ns_syntax_default, U(entry), ifs, &b.vector, given(s, 5) ? v.get() : nullptr, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to add binding to server entry %s: %s\n", programName, entry,
                     cdsaux_StatusText(st));
        return 3;
    }
    return 0;
}

int32_t nsedit_DoDelBindings(cmd_Syntax *s, void *)
{
    const char *entry = value(s, 0);
    if (int32_t r = checkType(entry, CDS_TYPE_RPC_SERVER, LookupReport::ErrorLine, notServer, 2))
        return r;
    rpc_if_id_t id;
    interfaceId(s, 1, 2, id);
    // Without slot 3 the version does not matter. With 1.0, 1.1, 1.2 and 2.0 exported and 1.1
    // asked for, exact removes 1.1, compat 1.1 and 1.2, major the three 1.x, and upto 1.0 and 1.1.
    // A text other than the three compared here counts as upto.
    unsigned32 option = rpc_c_vers_all;
    if (const char *m = value(s, 3))
        option = !std::strcmp(m, "exact")    ? rpc_c_vers_exact
                 : !std::strcmp(m, "compat") ? rpc_c_vers_compatible
                 : !std::strcmp(m, "major")  ? rpc_c_vers_major_only
                                             : rpc_c_vers_upto;
    unsigned32 st;
    rpc_ns_mgmt_binding_unexport(rpc_c_ns_syntax_default, U(entry), &id, option, nullptr, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to remove bindings from %s: %s\n", programName, entry,
                     cdsaux_StatusText(st));
        return 3;
    }
    return 0;
}

int32_t nsedit_DoRmServerEntry(cmd_Syntax *s, void *) { return removeNsiEntry(s, CDS_TYPE_RPC_SERVER, 3); }
int32_t nsedit_DoRmGroup(cmd_Syntax *s, void *) { return removeNsiEntry(s, CDS_TYPE_RPC_GROUP, 3); }
int32_t nsedit_DoRmProfile(cmd_Syntax *s, void *) { return removeNsiEntry(s, CDS_TYPE_RPC_PROFILE, 1); }

int32_t nsedit_DoAddElement(cmd_Syntax *s, void *) { return addElement(s, false); }
int32_t nsedit_DoMkProfile(cmd_Syntax *s, void *) { return addElement(s, true); }

// Once the element name is expanded there is no early return: failures are kept in result, the
// removal is made just when result is still 0, and the expanded name is freed on either outcome.
int32_t nsedit_DoDelElement(cmd_Syntax *s, void *)
{
    const char *profile = value(s, 0);
    if (int32_t r = checkType(profile, CDS_TYPE_RPC_PROFILE, LookupReport::DceError, notProfile, 2))
        return r;
    unsigned_char_p_t element = nullptr;
    unsigned32 st;
    // The strcmp with the profile's member name below needs the full form of the name.
    rpc_ns_entry_expand_name(rpc_c_ns_syntax_default, U(value(s, 1)), &element, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to expand element name %s: %s.\n", programName, value(s, 1),
                     cdsaux_StatusText(st));
        return 3;
    }
    int32_t result = 0;
    rpc_if_id_t id{};
    bool isDefault = given(s, 3);
    // A removal with a null interface takes the default element whatever its member name, so the
    // name is compared first. If the default is another entry than the one given, the result is 3
    // and the profile is left as it was.
    if (isDefault) {
        rpc_ns_handle_t ctx = nullptr;
        rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_default, U(profile), rpc_c_profile_default_elt, nullptr, 0,
                                     rpc_c_ns_syntax_default, nullptr, &ctx, &st);
        if (st != rpc_s_ok) {
            PrintDCEError(1, profile, "Unable to begin inquiry of default profile element", st);
            result = 5;
        } else {
            unsigned_char_p_t member = nullptr;
            unsigned32 priority;
            rpc_ns_profile_elt_inq_next(ctx, &id, &member, &priority, nullptr, &st);
            if (st == rpc_s_no_more_elements) {
                std::fprintf(stderr, "%s: Error: no default element of profile, %s, found.\n", programName, profile);
                result = 3;
            } else if (st != rpc_s_ok) {
                PrintDCEError(1, profile, "Unable to read default profile element", st);
                result = 5;
            } else if (std::strcmp(reinterpret_cast<char *>(member), reinterpret_cast<char *>(element)) != 0) {
                std::fprintf(stderr,
                             "%s: Error: the specified element, %s, is not the default of the profile %s; %s is the "
                             "default element.\n",
                             programName, reinterpret_cast<char *>(element), profile, reinterpret_cast<char *>(member));
                result = 3;
            }
            // A failed read leaves member null, with nothing to free. The free and the end of the
            // inquiry both overwrite st, so the outcome of the read has to be in result by now.
            if (member)
                rpc_string_free(&member, &st);
            rpc_ns_profile_elt_inq_done(&ctx, &st);
            // A failure to close counts just when nothing failed before, so the first error keeps
            // its number.
            if (st != rpc_s_ok && result == 0) {
                PrintDCEError(1, profile, "Unable to finish inquiry of default profile element", st);
                result = 5;
            }
        }
    } else {
        interfaceId(s, 2, 4, id);
    }
    if (result == 0) {
        rpc_ns_profile_elt_remove(rpc_c_ns_syntax_default, U(profile), isDefault ? nullptr : &id,
                                  rpc_c_ns_syntax_default, element, &st);
        if (st != rpc_s_ok) {
            PrintDCEError(1, profile, "Unable to remove profile element", st);
            result = 4;
        }
    }
    // Copied because the free clears element, while the message after it still needs the name.
    std::string name = reinterpret_cast<char *>(element);
    rpc_string_free(&element, &st);
    if (st != rpc_s_ok) {
        std::fprintf(stderr, "%s: Error: unable to free expanded element name string for %s: %s.\n", programName,
                     name.c_str(), cdsaux_StatusText(st));
        result = 4;
    }
    return result;
}

int32_t nsedit_DoAddMembers(cmd_Syntax *s, void *)
{
    if (int32_t r = checkType(value(s, 0), CDS_TYPE_RPC_GROUP, LookupReport::ErrorLine, notGroup, 2))
        return r;
    return changeMembers(s, 1, true);
}

int32_t nsedit_DoDelMembers(cmd_Syntax *s, void *)
{
    if (int32_t r = checkType(value(s, 0), CDS_TYPE_RPC_GROUP, LookupReport::ErrorLine, notGroup, 2))
        return r;
    return changeMembers(s, 1, false);
}

int32_t nsedit_DoMkGroup(cmd_Syntax *s, void *)
{
    const char *group = value(s, 0);
    if (cdsaux_DoesGroupExist(group)) {
        std::fprintf(stderr, "%s: Error: group %s already exists.\n", programName, group);
        return 1;
    }
    // The first member added brings the group into being, so members go before object UUIDs. The
    // objects are exported even when some members failed, and a failed export returns its 5 or 6
    // instead of the member count.
    int32_t failed = changeMembers(s, 1, true);
    if (given(s, 2))
        if (int32_t r = exportObjects(s, 2, group))
            return r;
    return failed;
}

int32_t nsedit_DoAddObjects(cmd_Syntax *s, void *) { return exportObjects(s, 1, value(s, 0)); }

int32_t nsedit_DoDelObjects(cmd_Syntax *s, void *) { return DeleteObjectUuids(s, value(s, 0)); }
