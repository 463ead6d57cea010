// How a binding to each kind of server is found: the local endpoint map by interface
// (class 1), the server's namespace entry (class 2), the directory agent's object in
// the endpoint map (class 3), dced's well-known port.
#include "cellconf/gda_lookup.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "dce_handles.h"

#include <dce/rpcns.h>
#include <dce/uuid.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace queries;

namespace {

// The first endpoint-map element for the interface (and object) on each protocol
// sequence in turn: 0, 184 (no protocols) or 214 (reported with the failing calls).
unsigned first_element(const char *address, rpc_if_id_t *ifId, unsigned32 inquiry, uuid_t *object,
                       rpc_binding_handle_t *binding)
{
    unsigned32 st;
    Protseqs protseqs;
    rpc_network_inq_protseqs(protseqs.out(), &st);
    if (st != rpc_s_ok || !protseqs) {
        LogDceApiError("rpc_network_inq_protseqs", static_cast<long>(st));
        PutMsg(184, EndMsg);
        return 184;
    }
    // Failures are collected and logged only when no protocol sequence works. If the first
    // sequence fails and the second answers, the buffer is dropped and the result is a plain 0.
    char *errors = nullptr;
    char **errs = &errors;
    for (unsigned32 i = 0; i < protseqs.get()->count; ++i) {
        RpcString text;
        rpc_string_binding_compose(nullptr, protseqs.get()->protseq[i], U(address), nullptr, nullptr, text.out(), &st);
        if (st != rpc_s_ok) {
            BufferDceApiError(errs, "rpc_string_binding_compose", static_cast<long>(st));
            continue;
        }
        Binding map;
        rpc_binding_from_string_binding(text.get(), map.out(), &st);
        if (st != rpc_s_ok) {
            BufferDceApiError(errs, "rpc_binding_from_string_binding", static_cast<long>(st));
            continue;
        }
        EpInquiry inq;
        rpc_mgmt_ep_elt_inq_begin(map.get(), inquiry, ifId, rpc_c_vers_exact, object, inq.out(), &st);
        // The inquiry goes on through inq alone, so the map binding is given back as soon as begin
        // returns, whether or not it succeeded.
        map.reset();
        if (st != rpc_s_ok) {
            BufferDceApiError(errs, "rpc_mgmt_ep_elt_inq_begin", static_cast<long>(st));
            continue;
        }
        rpc_if_id_t found_if;
        uuid_t found_object;
        // The first element's binding goes straight into the caller's variable; later elements are
        // not looked at.
        rpc_mgmt_ep_elt_inq_next(inq.get(), &found_if, binding, &found_object, nullptr, &st);
        if (st == rpc_s_ok) {
            cfg_free_msg(errors);
            return 0;
        }
        BufferDceApiError(errs, "rpc_mgmt_ep_elt_inq_next", static_cast<long>(st));
    }
    LogDceApiErrorBuffer(errors);
    cfg_free_msg(errors);
    PutMsg(214, EndMsg);
    return 214;
}

} // namespace

// The unnamed first argument has no effect; which host is asked depends on address. With a null
// object and a match by interface, a server is found whatever object it registered.
unsigned Class1ServerListenSetup(int, const char *address, rpc_if_id_t *ifId, rpc_binding_handle_t *binding)
{
    return first_element(address, ifId, rpc_c_ep_match_by_if, nullptr, binding);
}

// Imports one binding from the entry, then finds out whether it can be used as it is. If the entry
// lists an object, the imported binding is the result. If not, the endpoint map is asked for the
// entry's first interface, and the binding found there takes its place. Returns 0 or the number of
// the message put out, from 214 to 219.
unsigned Class2ServerListenSetup(const char *entry, rpc_binding_handle_t *binding)
{
    unsigned32 st, ignored;
    rpc_ns_handle_t import = nullptr;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, U(entry), nullptr, nullptr, &import, &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_ns_binding_import_begin", static_cast<long>(st));
        rpc_ns_binding_import_done(&import, &ignored);
        PutMsg(215, EndMsg);
        return 215;
    }
    rpc_ns_binding_import_next(import, binding, &st);
    // The import context is closed before st is examined, so both outcomes release it. The status
    // of closing goes to ignored, because st still holds the result of import_next.
    rpc_ns_binding_import_done(&import, &ignored);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_ns_binding_import_next", static_cast<long>(st));
        PutMsg(216, EndMsg);
        return 216;
    }

    // an entry with an object gives a binding that reaches the server; without one the
    // endpoint comes from the endpoint map of the entry's host
    rpc_ns_handle_t objects = nullptr;
    // listed ends up in one of three ways: rpc_s_ok when an object was found,
    // rpc_s_no_more_members when the entry has none, anything else when the inquiry failed.
    // Closing the inquiry writes to ignored so that this answer survives.
    unsigned32 listed = rpc_s_ok;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_default, U(entry), &objects, &listed);
    if (listed == rpc_s_ok) {
        uuid_t object;
        rpc_ns_entry_object_inq_next(objects, &object, &listed);
        if (listed != rpc_s_ok && listed != rpc_s_no_more_members)
            LogDceApiError("rpc_ns_entry_object_inq_next", static_cast<long>(listed));
        rpc_ns_entry_object_inq_done(&objects, &ignored);
    } else {
        LogDceApiError("rpc_ns_entry_object_inq_begin", static_cast<long>(listed));
    }
    if (listed == rpc_s_ok)
        return 0;
    // the imported binding is given back on every failure from here on
    Binding imported(*binding);
    *binding = nullptr;
    // Only an entry known to have no objects goes on to the endpoint map. After any other status
    // the caller gets 217 and a null binding.
    if (listed != rpc_s_no_more_members) {
        PutMsg(217, EndMsg);
        return 217;
    }

    rpc_if_id_vector_p_t ids = nullptr;
    rpc_ns_mgmt_entry_inq_if_ids(rpc_c_ns_syntax_default, U(entry), &ids, &st);
    if (st != rpc_s_ok || !ids || ids->count == 0) {
        LogDceApiError("rpc_ns_mgmt_entry_inq_if_ids", static_cast<long>(st));
        rpc_if_id_vector_free(&ids, &ignored);
        PutMsg(218, EndMsg);
        return 218;
    }
    // The interface id is copied by value, because the vector that holds it is freed on the next
    // line. Further interfaces of the entry are not tried.
    rpc_if_id_t wanted = *ids->if_id[0];
    rpc_if_id_vector_free(&ids, &ignored);
    // the endpoint map of the host the entry names (on a cell of one host, the local one)
    EpInquiry inq;
    rpc_mgmt_ep_elt_inq_begin(imported.get(), rpc_c_ep_match_by_if, &wanted, rpc_c_vers_exact, nullptr, inq.out(), &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_mgmt_ep_elt_inq_begin", static_cast<long>(st));
        PutMsg(219, EndMsg);
        return 219;
    }
    rpc_if_id_t found_if;
    uuid_t found_object;
    // The new binding waits in element until the call has succeeded, so *binding stays null when
    // 214 is returned.
    rpc_binding_handle_t element = nullptr;
    rpc_mgmt_ep_elt_inq_next(inq.get(), &found_if, &element, &found_object, nullptr, &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_mgmt_ep_elt_inq_next", static_cast<long>(st));
        PutMsg(214, EndMsg);
        return 214;
    }
    *binding = element;
    return 0;
}

// Finds the directory agent by object as well as interface. The object's id is read from a file
// under dce_path when local is set, and otherwise comes from gdad_get_uuid. Both ways end in
// first_element, whose 0, 184 or 214 is passed on; 220 and 221 mean that no id could be had.
// cell->hosts must not be null.
unsigned Class3ServerListenSetup(int local, dce_cell_data *cell, rpc_binding_handle_t *binding)
{
    dce_host_data *host = cell->hosts;
    std::string text;
    if (local) {
        std::ifstream file(std::string(host->dce_path) + "/etc/gda_id");
        if (!file) {
            PutMsg(220, EndMsg);
            return 220;
        }
        std::getline(file, text);
        if (text.size() > 511)
            text.resize(511);
    } else {
        char *uuid_text = nullptr;
        if (gdad_get_uuid(&uuid_text, cell) != 0) {
            cfg_dce_free(uuid_text);
            PutMsg(221, EndMsg);
            return 221;
        }
        // text takes its own copy, so the id can be freed at once.
        text = uuid_text;
        cfg_dce_free(uuid_text);
    }
    unsigned32 st;
    uuid_t object;
    uuid_from_string(U(text.c_str()), &object, &st);
    rpc_if_id_t gda_if{};
    uuid_from_string(U(kGdaInterface), &gda_if.uuid, &st);
    gda_if.vers_major = 1;
    gda_if.vers_minor = 0;
    // A missing adapter or a blank first address becomes null, so the string binding is composed
    // without a network address instead of with an empty one.
    const char *address = host->adapters && host->adapters->tcpip_addr[0] ? host->adapters->tcpip_addr : nullptr;
    return first_element(address, &gda_if, rpc_c_ep_match_by_both, &object, binding);
}

// Composes a binding to the fixed endpoint 135 without asking an endpoint map. A result of 0
// therefore says only that the binding could be built, not that anything answers there.
unsigned DCEDListenSetup(dce_cell_data *cell, rpc_binding_handle_t *binding)
{
    dce_host_data *host = cell->hosts;
    // This has to come first, since the protocol bits tested below decide which candidates are
    // tried.
    GetProtocolInfo(cell, host);
    const char *candidates[2];
    // n ends as 0, 1 or 2. With both bits set TCP is tried first, and UDP only if no TCP binding
    // can be made.
    int n = 0;
    if (host->protocols & PROTOCOL_TCP)
        candidates[n++] = "ncacn_ip_tcp";
    if (host->protocols & PROTOCOL_UDP)
        candidates[n++] = "ncadg_ip_udp";
    char *errors = nullptr;
    for (int i = 0; i < n; ++i) {
        unsigned32 st;
        RpcString text;
        rpc_string_binding_compose(nullptr, U(candidates[i]), nullptr, U("135"), nullptr, text.out(), &st);
        if (st != rpc_s_ok) {
            BufferDceApiError(&errors, "rpc_string_binding_compose", static_cast<long>(st));
            continue;
        }
        rpc_binding_from_string_binding(text.get(), binding, &st);
        if (st == rpc_s_ok) {
            cfg_free_msg(errors);
            return 0;
        }
        BufferDceApiError(&errors, "rpc_binding_from_string_binding", static_cast<long>(st));
    }
    // no protocol to try is a failure too
    LogDceApiErrorBuffer(errors);
    cfg_free_msg(errors);
    PutMsg(225, EndMsg);
    return 225;
}
