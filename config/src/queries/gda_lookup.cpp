// The directory agent of a host: the CDS_GDAPointers value of the cell root whose
// first tower address one of the host's namespace entries exports.
#include "cellconf/gda_lookup.h"
#include "cellconf/messages.h"
#include "dce_handles.h"

#include <dce/rpcns.h>
#include <dce/uuid.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

using namespace queries;

// Finds the UUID of the agent that runs on the cell's first listed host. gdad_get_uuid reads the
// CDS_GDAPointers values one by one, turns the towers of each into bindings and has
// ip_to_dcehostname map the first binding to a host name. That function lists the hosts under the
// root and compares the binding's network address with those exported by a few entries of each
// host. The first value whose host matches supplies the UUID.
const char kGdaInterface[] = "257df1c9-c6d3-11ca-8554-08002b1c8f1f";

namespace {

// The UUID takes 16 bytes, 32 to 47, and the tower set follows at 48 up to the end of the value.
constexpr unsigned kUuidOffset = 32;
constexpr unsigned kTowersOffset = 48;

// The network address of a string binding, or empty (logged, message 225).
std::string address_of(const char *binding)
{
    unsigned32 st;
    RpcString address;
    // Only the network address is asked for; the null arguments leave out the other parts.
    rpc_string_binding_parse(U(binding), nullptr, nullptr, address.out(), nullptr, nullptr, &st);
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_string_binding_parse", static_cast<long>(st));
        PutMsg(225, EndMsg);
        return std::string();
    }
    return address ? C(address.get()) : "";
}

} // namespace

void free_host_list(host_list_t *list)
{
    while (list) {
        // Read before the node is deleted, as it is gone afterwards.
        host_list_t *next = list->next;
        delete[] list->name;
        delete list;
        list = next;
    }
}

unsigned get_host_list(const char *root, host_list_t **list)
{
    *list = nullptr;
    CdsHandle handle(cdsGetHandle());
    if (!handle) {
        PutMsg(102, "cdsGetHandle", 0, EndMsg);
        PutMsg(207, EndMsg);
        return 207;
    }
    std::string dir = std::string(root) + "/hosts";
    // Points at the link to fill next, which keeps the order of the directory. Nodes linked before
    // an error stay in *list, so the caller must free it whatever the result.
    host_list_t **tail = list;
    for (;;) {
        cdsFlagStat_t flags{};
        char *child = nullptr;
        // The same handle goes into each call and carries the place in the enumeration; a fresh
        // one would start over.
        int rc = cdsEnumChild(dir.c_str(), handle.get(), nullptr, &child, &flags);
        if (rc == CDS_EMPTY)
            return 0;
        if (rc == CDS_ERROR) {
            LogCdsApiError("cdsEnumChild", rc, &flags);
            PutMsg(208, dir.c_str(), EndMsg);
            return 208;
        }
        auto *node = new (std::nothrow) host_list_t{nullptr, nullptr};
        if (!node) {
            PutMsg(210, EndMsg);
            return 210;
        }
        // With at most 255 characters a name and its terminator fit the 256-byte buffer of
        // ip_to_dcehostname. A null child becomes an empty name.
        size_t n = child ? strnlen(child, 255) : 0;
        node->name = new (std::nothrow) char[n + 1];
        if (!node->name) {
            delete node;
            PutMsg(211, EndMsg);
            return 211;
        }
        std::memcpy(node->name, child ? child : "", n);
        node->name[n] = '\0';
        *tail = node;
        tail = &node->next;
    }
}

int dnm_dcv_get_address(const char *entry, const char *address, unsigned32 *status)
{
    unsigned32 st, ignored;
    rpc_ns_handle_t import = nullptr;
    // No interface and no object are named, so bindings are not filtered by either.
    rpc_ns_binding_import_begin(rpc_c_ns_syntax_default, U(entry), nullptr, nullptr, &import, &st);
    if (status)
        *status = st;
    if (st != rpc_s_ok) {
        LogDceApiError("rpc_ns_binding_import_begin", static_cast<long>(st));
        rpc_ns_binding_import_done(&import, &ignored);
        PutMsg(215, EndMsg);
        return 0;
    }
    int found = 0;
    for (;;) {
        // Declared inside the loop, so each pass frees its binding on every way out.
        Binding binding;
        rpc_ns_binding_import_next(import, binding.out(), &st);
        if (st == rpc_s_no_more_bindings)
            break;
        if (st != rpc_s_ok) {
            LogDceApiError("rpc_ns_binding_import_next", static_cast<long>(st));
            PutMsg(216, EndMsg);
            break;
        }
        RpcString text;
        rpc_binding_to_string_binding(binding.get(), text.out(), &st);
        binding.reset();
        if (st != rpc_s_ok) {
            LogDceApiError("rpc_binding_to_string_binding", static_cast<long>(st));
            PutMsg(225, EndMsg);
            break;
        }
        std::string exported = address_of(C(text.get()));
        // An address that cannot be read ends the search of this entry, unlike one that merely
        // differs.
        if (exported.empty())
            break;
        // Only addresses are compared, so bindings that differ in protocol or endpoint still
        // match.
        if (exported == address) {
            found = 1;
            break;
        }
    }
    rpc_ns_binding_import_done(&import, &ignored);
    // After a full search without a match this is rpc_s_no_more_bindings, so callers must tell
    // success by the return value.
    if (status)
        *status = st;
    return found;
}

int ip_to_dcehostname(const char *root, const char *binding, char *hostOut, unsigned32 *status)
{
    if (status)
        *status = 0;
    std::string address = address_of(binding);
    if (address.empty())
        return 0;
    host_list_t *hosts = nullptr;
    if (get_host_list(root, &hosts) != 0) {
        // A failed listing may still have left nodes behind.
        free_host_list(hosts);
        PutMsg(180, EndMsg);
        return 0;
    }
    // Set only here: the earlier returns leave hostOut alone, so the caller has to initialize it.
    hostOut[0] = '\0';
    // "<root>/hosts/<host>/<entry>", tried in this order
    static const char *const kEntries[] = {"dts-entity", "self", "config", "cds-clerk"};
    int found = 0;
    // The first host that matches wins: the break leaves the entries and found stops the hosts.
    // Ten hosts cost at most 40 entry lookups.
    for (host_list_t *h = hosts; h && !found; h = h->next) {
        for (const char *last : kEntries) {
            std::string entry = std::string(root) + "/hosts/" + h->name + "/" + last;
            if (dnm_dcv_get_address(entry.c_str(), address.c_str(), status)) {
                std::snprintf(hostOut, 256, "%s", h->name);
                found = 1;
                break;
            }
        }
    }
    free_host_list(hosts);
    return found;
}

int gdad_get_uuid(char **uuid, dce_cell_data *cell)
{
    *uuid = nullptr;
    std::string root = std::string("/.../") + cell->cell_name;
    // Only the first host of the cell is looked for.
    std::string wanted = cell->hosts ? cell->hosts->dce_hostname : "";
    CdsHandle handle(cdsGetHandle());
    if (!handle) {
        PutMsg(207, EndMsg);
        return 207;
    }
    // Stays 1 when no value matches; 0 means found, while 207 and 212 report CDS failures.
    int result = 1;
    for (;;) {
        cdsFlagStat_t flags{};
        cds_attrvalue_t *value = nullptr;
        cds_cts_t *cts = nullptr;
        // The shared handle moves on to the next value with each pass, and a result other than
        // success or error ends the loop.
        int rc = cdsReadAttrValue(root.c_str(), handle.get(), "CDS_GDAPointers", cdsDir, nullptr, &value, &cts, &flags);
        if (rc == CDS_ERROR) {
            LogCdsApiError("cdsReadAttrValue", rc, &flags);
            PutMsg(212, EndMsg);
            return 212;
        }
        if (rc != CDS_SUCCESS)
            break;
        if (!value || value->length < kTowersOffset)
            continue; // too short to hold an agent
        host_list_t *bindings = nullptr;
        dnm_dcv_cds_tower(value->value + kTowersOffset, value->length - kTowersOffset, &bindings, nullptr);
        char host[256] = "";
        // The order counts: bindings may be null when no tower was usable, and host is filled by
        // the call before it is compared.
        bool match = bindings && ip_to_dcehostname(root.c_str(), bindings->name, host, nullptr) && wanted == host;
        free_host_list(bindings);
        if (!match)
            continue;
        uuid_t id;
        // The length check above covers these bytes, since 32 + 16 = 48. Copying avoids reading a
        // uuid_t at an address that may not be aligned for it.
        std::memcpy(&id, value->value + kUuidOffset, sizeof id);
        unsigned32 st;
        unsigned_char_t *text = nullptr;
        uuid_to_string(&id, &text, &st);
        if (st != uuid_s_ok) {
            LogDceApiError("uuid_to_string", static_cast<long>(st));
            PutMsg(209, EndMsg);
            break;
        }
        *uuid = reinterpret_cast<char *>(text);
        // The string allocated by uuid_to_string now belongs to the caller, who frees it with
        // rpc_string_free.
        result = 0;
        break;
    }
    return result;
}
