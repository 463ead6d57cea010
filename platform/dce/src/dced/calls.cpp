// The dced calls: each is one RPC to the host's dced; results are copied into memory
// that the matching release call frees.
#include "dced/binding.h"
#include "dced/caller.h"
#include "dced/wire.h"

#include <dce/rpc_fault.h>

#include <cstdlib>
#include <cstring>

using dce::rpc::reader;
using dce::rpc::writer;

uuid_t dced_g_uuid_fileattr = {0xd5e2dbc5, 0xc058, 0x4837, 0x8c, 0x53, {0x4c, 0xf1, 0x1f, 0xbf, 0xa4, 0x6b}};

namespace {

// The fault table and the binding's shape, common to every call; false when the call
// must end with *status.
bool begin(const char *call, dced_binding_handle_t h, error_status_t *status)
{
    // The fault table is asked before the handle is looked at, so a fault set for this call is
    // reported even when h is null.
    if (dce_fault_check(call, status))
        return false;
    if (!h || !h->rpc) {
        *status = dced_s_bad_binding;
        return false;
    }
    return true;
}

// dced_list_get and dced_inq_id use this test to refuse other services before anything is sent.
bool lists_objects(dced_binding_handle_t h)
{
    return h->service == dced_e_service_type_srvrconf || h->service == dced_e_service_type_hostdata;
}

// Picks the interface from the binding's service, so one operation number can have different
// replies: op_read yields a server record on a srvrconf binding and lines of text on a hostdata
// one. Returning the status lets callers store and test it in one expression.
unsigned32 call(dced_binding_handle_t h, unsigned32 opnum, const std::vector<std::uint8_t> &in,
                std::vector<std::uint8_t> &out)
{
    unsigned32 st;
    rpc_ss_call(h->rpc, dced_wire::client_if(h->service), opnum, in, out, nullptr, &st);
    return st;
}

// The memory comes from malloc because the release calls use free. An empty string yields a
// one-byte block, so null means only that memory ran out.
dced_string_t copy(const std::string &s)
{
    auto *p = static_cast<dced_string_t>(std::malloc(s.size() + 1));
    if (p) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = 0;
    }
    return p;
}

bool copy_strings(const std::vector<std::string> &from, dced_string_list_t &to)
{
    to.count = 0;
    // At least one element is asked for, since calloc of zero elements may return null, which
    // would be taken for lack of memory.
    to.list = static_cast<dced_string_t *>(std::calloc(from.size() ? from.size() : 1, sizeof(dced_string_t)));
    if (!to.list)
        return false;
    for (const auto &s : from) {
        // The count moves on only after a successful copy, so on failure it covers just the
        // strings that exist: if the third copy fails, it is 2. The caller then hands the partial
        // list to free_strings.
        if (!(to.list[to.count] = copy(s)))
            return false;
        ++to.count;
    }
    return true;
}

void free_strings(dced_string_list_t &l)
{
    for (unsigned32 i = 0; l.list && i < l.count; ++i)
        std::free(l.list[i]);
    std::free(l.list);
    l = {};
}

// Frees what s points to, not s itself, which may be an element of an array. Null members are
// accepted, so it also clears up a partly filled record.
void free_server(server_t &s)
{
    std::free(s.name);
    std::free(s.entryname);
    std::free(s.fixed.program);
    free_strings(s.fixed.arguments);
}

// The caller's exported login context, for a service that checks who calls; empty
// for an unauthenticated binding.
unsigned32 export_login(sec_login_handle_t lc, std::vector<std::uint8_t> &out)
{
    unsigned32 used = 0, needed = 0;
    error_status_t st;
    out.resize(1024);
    sec_login_gen_export_context_np(lc, static_cast<unsigned32>(out.size()), out.data(), &used, &needed, &st);
    // The first buffer is a guess; when it is too small, needed gives the size for one second try.
    // If 3000 bytes are needed and max_login allows them, out grows to 3000; above max_login there
    // is no retry and the too-small status is returned.
    if (st == sec_login_s_buffer_too_small && needed <= dced_wire::max_login) {
        // Wiped before the resize, because growing the vector may move it and free the old block
        // with login data still in it.
        dced_caller::wipe(out);
        out.resize(needed);
        sec_login_gen_export_context_np(lc, needed, out.data(), &used, &needed, &st);
    }
    if (st != error_status_ok) {
        dced_caller::wipe(out);
        return st;
    }
    out.resize(used);
    return error_status_ok;
}

unsigned32 login_of(dced_binding_handle_t h, std::vector<std::uint8_t> &out)
{
    out.clear();
    if (!h->authenticated)
        return error_status_ok;
    // A context set on the binding stays the caller's and is not released here, unlike the current
    // context fetched below.
    if (h->login)
        return export_login(h->login, out);
    // no context given: the process's current one
    sec_login_handle_t current = nullptr;
    error_status_t st;
    sec_login_get_current_context(&current, &st);
    if (st != error_status_ok)
        return st;
    st = export_login(current, out);
    error_status_t ignored;
    sec_login_release_context(&current, &ignored);
    return st;
}

} // namespace

extern "C" {

void dced_list_get(dced_binding_handle_t h, dced_entry_list_t *list, error_status_t *status)
{
    *list = {};
    if (!begin("dced_list_get", h, status))
        return;
    if (!lists_objects(h)) {
        *status = dced_s_not_supported;
        return;
    }
    std::vector<std::uint8_t> rep;
    if ((*status = call(h, dced_wire::op_list, {}, rep)) != rpc_s_ok)
        return;
    reader r(rep.data(), rep.size());
    std::vector<dced_wire::entry> entries;
    // The reply must be used up exactly; leftover bytes count as malformed.
    if (!dced_wire::get_entries(r, entries) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    list->list = static_cast<dced_entry_t *>(std::calloc(entries.size() ? entries.size() : 1, sizeof(dced_entry_t)));
    if (!list->list) {
        *status = rpc_s_no_memory;
        return;
    }
    for (const auto &e : entries) {
        // The count takes in the entry before its strings are copied, so after a failed copy
        // dced_list_release still reaches it. calloc made the missing pointer null, which free
        // accepts.
        dced_entry_t &d = list->list[list->count++];
        d.id = e.id;
        d.name = copy(e.name);
        d.description = copy(e.description);
        if (!d.name || !d.description) {
            error_status_t ignored;
            dced_list_release(h, list, &ignored);
            *status = rpc_s_no_memory;
            return;
        }
    }
    *status = error_status_ok;
}

void dced_list_release(dced_binding_handle_t h, dced_entry_list_t *list, error_status_t *status)
{
    error_status_t fault;
    bool faulted = dce_fault_check("dced_list_release", &fault);
    // The memory is released even when a fault is set or h is null; those change only the status.
    for (unsigned32 i = 0; list && list->list && i < list->count; ++i) {
        std::free(list->list[i].name);
        std::free(list->list[i].description);
    }
    if (list) {
        std::free(list->list);
        *list = {};
    }
    *status = faulted ? fault : h ? error_status_ok : dced_s_bad_binding;
}

void dced_inq_id(dced_binding_handle_t h, dced_string_t name, uuid_t *id, error_status_t *status)
{
    if (!begin("dced_inq_id", h, status))
        return;
    if (!lists_objects(h)) {
        *status = dced_s_not_supported;
        return;
    }
    std::vector<std::uint8_t> req, rep;
    writer w(req);
    // A null name is sent as an empty string, which leaves the answer to the host.
    w.string(name ? reinterpret_cast<const char *>(name) : "");
    if (!w.ok()) {
        *status = rpc_s_in_args_too_big;
        return;
    }
    if ((*status = call(h, dced_wire::op_inq_id, req, rep)) != rpc_s_ok)
        return;
    reader r(rep.data(), rep.size());
    // On success the rpc_s_ok stored by the call stands as the result.
    if (!r.uuid(*id) || !r.at_end())
        *status = rpc_s_bad_pkt;
}

void dced_object_read(dced_binding_handle_t h, uuid_t *id, void **data, error_status_t *status)
{
    *data = nullptr;
    if (!begin("dced_object_read", h, status))
        return;
    if (h->service != dced_e_service_type_srvrconf) {
        *status = dced_s_not_supported;
        return;
    }
    std::vector<std::uint8_t> req, rep;
    writer(req).uuid(*id);
    if ((*status = call(h, dced_wire::op_read, req, rep)) != rpc_s_ok)
        return;
    reader r(rep.data(), rep.size());
    dced_wire::server s;
    if (!dced_wire::get_server(r, s) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    auto *out = static_cast<server_t *>(std::calloc(1, sizeof(server_t)));
    if (!out) {
        *status = rpc_s_no_memory;
        return;
    }
    out->id = s.id;
    out->name = copy(s.name);
    out->entryname = copy(s.entryname);
    out->fixed.program = copy(s.program);
    out->fixed.posix_uid = s.uid;
    out->fixed.posix_gid = s.gid;
    // The copies are checked together here. calloc zeroed the record, so free_server can run
    // whichever of them failed.
    if (!copy_strings(s.args, out->fixed.arguments) || !out->name || !out->entryname || !out->fixed.program) {
        free_server(*out);
        std::free(out);
        *status = rpc_s_no_memory;
        return;
    }
    *data = out;
    *status = error_status_ok;
}

void dced_objects_release(dced_binding_handle_t h, unsigned32 count, void *data, error_status_t *status)
{
    error_status_t fault;
    bool faulted = dce_fault_check("dced_objects_release", &fault);
    if (!h) {
        *status = dced_s_bad_binding;
        return;
    }
    // The service decides the type of the elements, so h must be bound to the service the data
    // came from, and count must match the data: 1 for a result of dced_object_read or
    // dced_hostdata_read. This is also why a null h frees nothing.
    if (data && h->service == dced_e_service_type_srvrconf)
        for (unsigned32 i = 0; i < count; ++i)
            free_server(static_cast<server_t *>(data)[i]);
    else if (data && h->service == dced_e_service_type_hostdata)
        for (unsigned32 i = 0; i < count; ++i)
            free_strings(static_cast<dced_string_list_t *>(data)[i]);
    std::free(data);
    *status = faulted ? fault : error_status_ok;
}

void dced_hostdata_read(dced_binding_handle_t h, uuid_t *entry, uuid_t *attr, dced_string_list_t **data,
                        error_status_t *status)
{
    *data = nullptr;
    if (!begin("dced_hostdata_read", h, status))
        return;
    if (h->service != dced_e_service_type_hostdata) {
        *status = dced_s_not_supported;
        return;
    }
    std::vector<std::uint8_t> login, req, rep;
    if ((*status = login_of(h, login)) != error_status_ok)
        return;
    writer w(req);
    w.uuid(*entry);
    w.uuid(*attr);
    // Written even when empty, which stands for an unauthenticated caller, so the request has the
    // same three fields either way.
    w.bytes(login.data(), login.size());
    dced_caller::wipe(login);
    *status = call(h, dced_wire::op_read, req, rep);
    // The request holds a second copy of the login. It is wiped before the status is tested, so
    // that a failed call clears it too.
    dced_caller::wipe(req);
    if (*status != rpc_s_ok)
        return;
    reader r(rep.data(), rep.size());
    std::vector<std::string> lines;
    if (!dced_wire::get_lines(r, lines) || !r.at_end()) {
        *status = rpc_s_bad_pkt;
        return;
    }
    auto *out = static_cast<dced_string_list_t *>(std::calloc(1, sizeof(dced_string_list_t)));
    if (!out || !copy_strings(lines, *out)) {
        if (out)
            free_strings(*out);
        std::free(out);
        *status = rpc_s_no_memory;
        return;
    }
    *data = out;
    *status = error_status_ok;
}

void dced_secval_status(dced_binding_handle_t h, boolean32 *secval_active, error_status_t *status)
{
    *secval_active = false;
    if (!begin("dced_secval_status", h, status))
        return;
    if (h->service != dced_e_service_type_secval) {
        *status = dced_s_not_supported;
        return;
    }
    std::vector<std::uint8_t> rep;
    if ((*status = call(h, dced_wire::op_secval_status, {}, rep)) != rpc_s_ok)
        return;
    reader r(rep.data(), rep.size());
    std::uint32_t active;
    // Only 0 and 1 are valid answers; a 2, or bytes after the word, give rpc_s_bad_pkt and leave
    // *secval_active false.
    if (!r.u32(active) || !r.at_end() || active > 1) {
        *status = rpc_s_bad_pkt;
        return;
    }
    *secval_active = active != 0;
}

} // extern "C"
