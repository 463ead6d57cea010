// A server entry's bindings printed by interface and, on request, pinged: the endpoint
// resolved through the host's endpoint map (under the entry's objects when the interface
// alone finds none), the server asked whether it listens and under which principal.
#include <cds/cdsaux.h>

#include <dce/rpcns.h>

#include <cstring>

namespace {

// The null interface: UUID 001529bc-d9dd-1b7b-b87e-c037cf6b0000, version 0.0, one
// operation that nothing calls. Its description is rewritten with another
// interface's identifier before a call that needs one.
rpc_if_rep_t nullInterface = {
    1,       1,      0, {0x001529bc, 0xd9dd, 0x1b7b, 0xb8, 0x7e, {0xc0, 0x37, 0xcf, 0x6b, 0x00, 0x00}}, "CDSAUX_NULL",
    nullptr, nullptr};

// Major and minor version must both be equal: 1.0 and 1.1 of one UUID count as different
// interfaces.
bool sameInterface(const rpc_if_id_t &a, const rpc_if_id_t &b)
{
    unsigned32 st;
    return uuid_equal(const_cast<uuid_t *>(&a.uuid), const_cast<uuid_t *>(&b.uuid), &st) &&
           a.vers_major == b.vers_major && a.vers_minor == b.vers_minor;
}

// The tower's text made anew from its now fully bound binding.
void refreshText(const char *entry, cdsaux_tower_t &t, int &errors)
{
    unsigned32 st;
    if (t.text) {
        unsigned_char_p_t old = reinterpret_cast<unsigned_char_p_t>(t.text);
        rpc_string_free(&old, &st);
        // Cleared at once, so that if no new text can be made, the listing finds null and not the
        // freed string.
        t.text = nullptr;
        if (st != rpc_s_ok) {
            PrintDCEError(1, entry, "Internal RPC string error", st);
            ++errors;
        }
    }
    // Resolving may have left one of the entry's objects in the binding, and a string binding
    // would then begin with that UUID.
    rpc_binding_set_object(t.binding, nullptr, &st);
    if (st != rpc_s_ok) {
        PrintDCEError(1, entry, "Unable to clear uuid from binding", st);
        ++errors;
    }
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(t.binding, &text, &st);
    if (st != rpc_s_ok)
        PrintDCEError(1, entry, "Unable to obtain string from RPC binding", st);
    else
        t.text = reinterpret_cast<char *>(text);
}

} // namespace

// Points at the changeable description above, so cdsaux_SetTemplateInterface alters what this
// handle stands for in every later call that uses it.
rpc_if_handle_t CDSAUX_NULL_v0_0_c_ifspec = &nullInterface;

// The major number goes into the low 16 bits and the minor into the high ones: version 3.1 becomes
// 0x00010003.
void cdsaux_SetTemplateInterface(const rpc_if_id_t *id)
{
    nullInterface.id = id->uuid;
    nullInterface.vers = static_cast<unsigned32>(id->vers_major) | static_cast<unsigned32>(id->vers_minor) << 16;
}

// Lists the towers in the order they were imported and pings each supported one before its line is
// printed. With quiet set the pings still run and *notListening is still counted, but the listing
// is left out. *notListening may be null; towers of an unsupported protocol sequence are not
// counted in it.
int CatAndPingEntry(const char *entry, int quiet, int ping, int showPrincipal, int listObjects, int confidence,
                    int *notListening)
{
    if (notListening)
        *notListening = 0;
    cdsaux_tower_t *towers = nullptr;
    int towerCount = 0;
    if (ImportAllTowers(entry, confidence, &towers, &towerCount) != 0)
        return 0;
    uuid_t *objects = nullptr;
    int objectCount = 0;
    if (ImportAllRPCObjects(entry, confidence, &objects, &objectCount) != 0) {
        // The towers are already owned here, so this early return has to free them.
        FreeTowers(towers, towerCount);
        return 0;
    }
    int errors = 0;
    if (!quiet)
        std::printf("Interface UUIDs:\n");
    for (int i = 0; i < towerCount; ++i) {
        cdsaux_tower_t &t = towers[i];
        // Compares with the previous tower only, so one heading covers a run of neighbours with
        // the same interface. The template interface is switched at the same point, also when
        // quiet, because the resolving below depends on it.
        bool header = i == 0 || !sameInterface(t.ifId, towers[i - 1].ifId);
        if (header)
            cdsaux_SetTemplateInterface(&t.ifId);
        bool bound = t.conversionStatus == rpc_s_ok && t.binding;
        bool listening = false;
        if (ping && bound) {
            unsigned32 st;
            rpc_ep_resolve_binding(t.binding, CDSAUX_NULL_v0_0_c_ifspec, &st);
            // The first attempt used no object. While the answer is "not registered", the entry's
            // objects are tried one after another; success or any other status ends the loop.
            for (int o = 0; st == ept_s_not_registered && o < objectCount; ++o) {
                // A status of its own, since st steers the loop and must keep the result of the
                // last resolve.
                unsigned32 ost;
                rpc_binding_set_object(t.binding, &objects[o], &ost);
                if (ost != rpc_s_ok) {
                    PrintDCEError(1, entry, "Unable to clear uuid from binding", ost);
                    ++errors;
                }
                rpc_ep_resolve_binding(t.binding, CDSAUX_NULL_v0_0_c_ifspec, &st);
            }
            if (st == rpc_s_ok) {
                unsigned32 lst;
                // Both the returned value and the status must be good for the server to count as
                // listening.
                listening = rpc_mgmt_is_server_listening(t.binding, &lst) && lst == rpc_s_ok;
                // The binding has its endpoint now, which the text made at import could not show.
                refreshText(entry, t, errors);
            } else if (st != ept_s_not_registered && st != rpc_s_rpcd_comm_failure && !quiet) {
                PrintDCEError(1, entry, "Unable to get endpoint for binding", st);
            }
            if (!listening && notListening)
                ++*notListening;
        }
        if (quiet)
            continue;
        if (header) {
            unsigned_char_p_t text = nullptr;
            unsigned32 st;
            uuid_to_string(&t.ifId.uuid, &text, &st);
            std::printf("\t%s  %d.%d\n", text ? reinterpret_cast<char *>(text) : "", t.ifId.vers_major,
                        t.ifId.vers_minor);
            if (text)
                rpc_string_free(&text, &st);
        }
        std::printf("\t\tat %s%s", t.text ? t.text : "<unrecognized tower>",
                    bound ? "" : " (unsupported protocol sequence)");
        if (ping) {
            if (!bound)
                std::printf("\n\t\t\tcannot be pinged");
            else
                std::printf(" is%s listening", listening ? "" : " not");
        }
        // listening can be true only after a ping, so without ping no principal is asked for.
        if (showPrincipal && listening) {
            unsigned_char_p_t princ = nullptr;
            unsigned32 st;
            rpc_mgmt_inq_server_princ_name(t.binding, rpc_c_authn_default, &princ, &st);
            if (st == rpc_s_ok) {
                std::printf("\n\t\tas principal %s", reinterpret_cast<char *>(princ));
                rpc_string_free(&princ, &st);
            } else if (st == 0x17122004) {
                std::printf("\n\t\twith no identity");
            } else {
                // Brings out the unfinished line on stdout before the message goes to stderr, so
                // that the two appear in order.
                std::fflush(stdout);
                PrintDCEError(1, entry, "Unable to determine principal name", st);
                ++errors;
            }
        }
        std::printf(".\n");
    }
    FreeTowers(towers, towerCount);
    if (listObjects && !quiet)
        ShowImportedObjects(entry, objects, objectCount);
    std::free(objects);
    std::fflush(stdout);
    return errors;
}

// Judges by the first element: a profile that can be inquired but has no elements gives 0, like a
// missing one.
int cdsaux_DoesProfileExist(const char *profile)
{
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st;
    rpc_ns_profile_elt_inq_begin(rpc_c_ns_syntax_default,
                                 reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(profile)),
                                 rpc_c_profile_all_elts, nullptr, 0, rpc_c_ns_syntax_default, nullptr, &ctx, &st);
    if (st != rpc_s_ok) {
        // A missing entry may be noticed here or at the first next call, so both places pass over
        // it in silence.
        if (st != rpc_s_entry_not_found)
            std::fprintf(stderr, "%s: ERROR: finding profile %s: %s\n", programName, profile, cdsaux_StatusText(st));
        return 0;
    }
    rpc_if_id_t id;
    unsigned_char_p_t member = nullptr, annotation = nullptr;
    unsigned32 priority;
    rpc_ns_profile_elt_inq_next(ctx, &id, &member, &priority, &annotation, &st);
    // Saved now, because ending the inquiry overwrites st.
    int found = st == rpc_s_ok;
    if (member)
        rpc_string_free(&member, nullptr);
    if (annotation)
        rpc_string_free(&annotation, nullptr);
    if (st != rpc_s_ok && st != rpc_s_no_more_elements && st != rpc_s_entry_not_found)
        std::fprintf(stderr, "%s: ERROR: determining profile elements of %s: %s\n", programName, profile,
                     cdsaux_StatusText(st));
    rpc_ns_profile_elt_inq_done(&ctx, &st);
    return found;
}

// Works like cdsaux_DoesProfileExist, with the first member as the proof, so a group without
// members gives 0.
int cdsaux_DoesGroupExist(const char *group)
{
    rpc_ns_handle_t ctx = nullptr;
    unsigned32 st;
    rpc_ns_group_mbr_inq_begin(rpc_c_ns_syntax_default, reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(group)),
                               rpc_c_ns_syntax_default, &ctx, &st);
    if (st != rpc_s_ok) {
        if (st != rpc_s_entry_not_found)
            std::fprintf(stderr, "%s: ERROR: finding group %s: %s\n", programName, group, cdsaux_StatusText(st));
        return 0;
    }
    unsigned_char_p_t member = nullptr;
    rpc_ns_group_mbr_inq_next(ctx, &member, &st);
    int found = st == rpc_s_ok;
    if (member)
        rpc_string_free(&member, nullptr);
    // Having no members, or no entry, is an answer and not an error; other statuses are printed,
    // but the caller still sees only 0.
    if (st != rpc_s_ok && st != rpc_s_no_more_members && st != rpc_s_entry_not_found)
        std::fprintf(stderr, "%s: ERROR: determining group members of %s: %s\n", programName, group,
                     cdsaux_StatusText(st));
    rpc_ns_group_mbr_inq_done(&ctx, &st);
    return found;
}
