// The addresses a host's namespace entries export, and interface ids from their text.
#include "cellconf/host_info.h"
#include "cellconf/messages.h"
#include "cellconf/queries.h"
#include "cellconf/system_info.h"
#include "dce_handles.h"
#include "host_copy.h"

#include <dce/rpcns.h>
#include <dce/uuid.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace queries;

namespace {

// The network address of a binding, or empty (logged).
std::string address_of(rpc_binding_handle_t binding, const char **failed)
{
    unsigned32 st;
    RpcString text;
    // Only the string form shows the address, so the binding is turned into text and then parsed
    // for that one part.
    rpc_binding_to_string_binding(binding, text.out(), &st);
    if (st != rpc_s_ok) {
        *failed = "rpc_binding_to_string_binding";
        LogDceApiError(*failed, static_cast<long>(st));
        return std::string();
    }
    RpcString address;
    rpc_string_binding_parse(text.get(), nullptr, nullptr, address.out(), nullptr, nullptr, &st);
    if (st != rpc_s_ok || !address) {
        *failed = "rpc_string_binding_parse";
        LogDceApiError(*failed, static_cast<long>(st));
        return std::string();
    }
    return C(address.get());
}

// Every address the entry exports joins the record's list: 0, or 205.
unsigned import_addresses(const std::string &entry, const char *hostName, dce_host_data *record)
{
    unsigned32 st, ignored;
    rpc_ns_handle_t import = nullptr;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_dce, U(entry.c_str()), nullptr, nullptr, &import, &st);
    // From here rc both drives the loop and becomes the result, so a failed begin skips the loop
    // but still reaches the cleanup.
    unsigned rc = 0;
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_ns_binding_import_begin", static_cast<long>(st));
        rc = 205;
    }
    while (rc == 0) {
        Binding binding;
        rpc_ns_binding_import_next(import, binding.out(), &st);
        // Running out of bindings is the normal end and leaves rc at 0, even when the entry
        // exported none.
        if (st == rpc_s_no_more_bindings)
            break;
        if (st != rpc_s_ok) {
            LogDceApiError("rpc_ns_binding_import_next", static_cast<long>(st));
            rc = 205;
            break;
        }
        const char *failed = nullptr;
        std::string address = address_of(binding.get(), &failed);
        if (address.empty()) {
            rc = 205;
            break;
        }
        // Addresses added before a later failure stay in the record.
        InsertIPinfoInList("", address.c_str(), &record->adapters);
    }
    rpc_ns_binding_import_done(&import, &ignored); // once, on every path
    if (rc)
        PutMsg(205, hostName, EndMsg);
    return rc;
}

// Official names of every address of the record.
void name_addresses(dce_host_data *record)
{
    if (!record->adapters || !record->adapters->tcpip_addr[0])
        return;
    dce_host_data *asker = record;
    CellCopy local;
    if (record->config_type == 2) {
        // an administered host: the names are asked as this machine
        local = CellCopy(AllocCellStruct());
        if (!local)
            return;
        // Marks the temporary record as this machine's before GetInitialInfo fills it. The cell
        // copy owns that record and must live until the loop below is done.
        local->hosts->config_type = 1;
        GetInitialInfo(local.get(), local->hosts);
        asker = local->hosts;
    }
    for (_adapter_info *a = record->adapters; a; a = a->next)
        gethostinfo(asker, a->tcpip_name, a->tcpip_addr);
}

} // namespace

unsigned get_addr_from_name(const char *host, const char *cell, dce_host_data *record, int resolve)
{
    if (!host || !cell || !record)
        return 205;
    // Tries the host's config entry first and cds-config only if that fails. Host h1 in cell c1
    // gives "/.../c1/hosts/h1/config". Each failed entry prints its own message 205, even if the
    // second one then succeeds.
    unsigned rc = 205;
    for (const char *last : {"config", "cds-config"}) {
        std::string entry = std::string("/.../") + cell + "/hosts/" + host + "/" + last;
        rc = import_addresses(entry, host, record);
        // Runs before the result is checked, so addresses gathered ahead of a failure get their
        // names too.
        if (resolve == 1)
            name_addresses(record);
        if (rc == 0)
            break;
    }
    return rc;
}

// Expects "uuid,major.minor" and returns 0, 1 for null or badly formed text, or the uuid status.
// The versions are written only after the uuid has been accepted.
unsigned convert_if_id(rpc_if_id_t *id, const char *text)
{
    if (!id || !text)
        return 1;
    std::string copy = text;
    size_t comma = copy.find(',');
    // The dot is sought after the comma, and a missing comma leaves it unfound as well, so one
    // test below covers both.
    size_t dot = comma == std::string::npos ? std::string::npos : copy.find('.', comma);
    if (dot == std::string::npos)
        return 1;
    std::string uuid = copy.substr(0, comma);
    unsigned32 st;
    uuid_from_string(U(uuid.c_str()), &id->uuid, &st);
    if (st != uuid_s_ok)
        return st;
    // For a text ending in ",2.0" this takes the "2" between comma and dot, and the next line the
    // "0" after the dot.
    id->vers_major = static_cast<unsigned16>(std::atoi(copy.substr(comma + 1, dot - comma - 1).c_str()));
    id->vers_minor = static_cast<unsigned16>(std::atoi(copy.substr(dot + 1).c_str()));
    return 0;
}

// Returns 1 when one of the entry's bindings has the address of the host's first adapter,
// otherwise 0.
int find_server(dce_host_data *host, const char *entry)
{
    // With no host or adapter this is empty and can match nothing, since empty addresses end the
    // loop before the comparison.
    const char *wanted = host && host->adapters ? host->adapters->tcpip_addr : "";
    unsigned32 st, ignored;
    rpc_ns_handle_t import = nullptr;
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_default, U(entry), nullptr, nullptr, &import, &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_ns_binding_import_begin", static_cast<long>(st));
        rpc_ns_binding_import_done(&import, &ignored);
        PutMsg(215, EndMsg);
        return 0;
    }
    int found = 0;
    for (;;) {
        Binding binding;
        rpc_ns_binding_import_next(import, binding.out(), &st);
        if (st != rpc_s_ok)
            break; // the end of the bindings, or a failure: not found
        const char *failed = nullptr;
        std::string address = address_of(binding.get(), &failed);
        if (address.empty()) {
            // An address that cannot be read ends the search, so bindings after it are not looked
            // at.
            PutMsg(225, EndMsg);
            break;
        }
        if (address == wanted) {
            found = 1;
            break;
        }
    }
    rpc_ns_binding_import_done(&import, &ignored);
    return found;
}
