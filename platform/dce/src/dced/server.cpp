// The stand-in dced's server stubs: each answers from the cell store, read afresh on
// every call, so a changed configuration is seen by the next call.
#include "dced/caller.h"
#include "dced/wire.h"

#include <cell/dced.h>
#include <cell/registry.h>
#include <dce/dced_server.h>

#include <algorithm>
#include <memory>

namespace {

using dce::rpc::reader;
using dce::rpc::writer;
using dced_wire::entry;

// Drops the error text: callers only test for null, which they answer with dced_s_no_database.
std::unique_ptr<cell::Store> open_store()
{
    std::string err;
    return cell::Store::open_default(false, err);
}

std::string uuid_text(const uuid_t &u)
{
    unsigned_char_p_t t = nullptr;
    unsigned32 st;
    uuid_to_string(const_cast<uuid_t *>(&u), &t, &st);
    // Copied before rpc_string_free releases the runtime's buffer and overwrites st; a failed
    // conversion gives an empty string.
    std::string out = st == uuid_s_ok && t ? reinterpret_cast<char *>(t) : "";
    rpc_string_free(&t, &st);
    return out;
}

// Store rows keep uuids as text, so each is parsed before it goes on the wire; u is meaningful
// only when this returns true.
bool to_uuid(const std::string &text, uuid_t &u)
{
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(text.c_str()), &u, &st);
    return st == uuid_s_ok;
}

// Tested once after the last field, so handlers need no check after each put.
unsigned32 reply_ok(const writer &w) { return w.ok() ? rpc_s_ok : rpc_s_call_faulted; }

// ---- srvrconf and hostdata: list and inq_id, the same over both tables ----

template <typename Row>
unsigned32 list_reply(const std::vector<Row> &rows, const std::string &err, rpc_ss_call_s *call)
{
    // The error text, not an empty result, marks a failed query: an empty table goes on and is
    // answered with a count of 0.
    if (!err.empty())
        return dced_s_no_database;
    std::vector<entry> list;
    for (const auto &r : rows) {
        entry e{};
        // One row with an unparsable uuid fails the whole list instead of being skipped, so the
        // caller never gets a silently shortened one.
        if (!to_uuid(r.uuid, e.id))
            return dced_s_no_database;
        // The description stays empty, yet put_entries still sends it, because get_entries expects
        // three fields per entry.
        e.name = r.name;
        list.push_back(std::move(e));
    }
    // Created only once every row has converted, so the error returns above leave no partial
    // entries in the reply.
    writer w(*call->out);
    dced_wire::put_entries(w, list);
    return reply_ok(w);
}

unsigned32 s_srvrconf_list(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    // The operation takes no arguments, so any input byte is refused before the store is opened.
    if (call->in_len)
        return rpc_s_bad_pkt;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    std::string err;
    auto rows = cell::srvrconf_list(*store, err);
    return list_reply(rows, err, call);
}

unsigned32 s_hostdata_list(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len)
        return rpc_s_bad_pkt;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    std::string err;
    auto rows = cell::hostdata_list(*store, err);
    return list_reply(rows, err, call);
}

// Find is the table's own lookup and Row the type it fills; everything else about a name lookup is
// the same for srvrconf and hostdata.
template <typename Row, typename Find>
unsigned32 inq_id(rpc_ss_call_s *call, Find find)
{
    reader r(call->in, call->in_len);
    std::string name;
    // at_end comes last, after the string is consumed, so trailing bytes make the packet bad.
    if (!r.string(name, dced_wire::max_text) || !r.at_end())
        return rpc_s_bad_pkt;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    Row row;
    std::string err;
    uuid_t id;
    // A false result has two meanings, told apart by err: empty means no such name, filled means
    // the lookup itself failed.
    if (!find(*store, cell::DcedKey::name, name, row, err))
        return err.empty() ? dced_s_not_found : dced_s_no_database;
    if (!to_uuid(row.uuid, id))
        return dced_s_no_database;
    writer w(*call->out);
    w.uuid(id);
    return reply_ok(w);
}

unsigned32 s_srvrconf_inq_id(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return inq_id<cell::SrvrconfRow>(call, cell::srvrconf_find);
}

unsigned32 s_hostdata_inq_id(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    return inq_id<cell::HostdataRow>(call, cell::hostdata_find);
}

// ---- srvrconf read ----

unsigned32 s_srvrconf_read(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    uuid_t id;
    if (!r.uuid(id) || !r.at_end())
        return rpc_s_bad_pkt;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    cell::SrvrconfRow row;
    std::string err;
    // The lookup key is the uuid's text form, the form rows hold; the id in the reply is then the
    // caller's own, so row.uuid needs no parsing.
    if (!cell::srvrconf_find(*store, cell::DcedKey::uuid, uuid_text(id), row, err))
        return err.empty() ? dced_s_not_found : dced_s_no_database;
    // Positional initialisation: the order must follow the fields of dced_wire::server. Several
    // neighbours are strings, so a swapped pair would still compile and send wrong data.
    dced_wire::server s{id,
                        row.name,
                        row.entryname,
                        row.program,
                        row.args,
                        static_cast<std::uint32_t>(row.uid),
                        static_cast<std::uint32_t>(row.gid)};
    writer w(*call->out);
    dced_wire::put_server(w, s);
    return reply_ok(w);
}

// ---- hostdata read: the entry's access list decides on the caller ----

bool admitted(cell::Store &store, const cell::HostdataRow &row, const dced_caller::identity &who)
{
    std::string err;
    // Entries can only grant. The first match admits, so their order does not change the answer,
    // and an empty or unmatched list refuses.
    for (const auto &e : row.acl) {
        // Tested before the authenticated flag, so this entry admits every caller, authenticated
        // or not.
        if (e == "unauthenticated")
            return true;
        // The remaining kinds of entry depend on who the caller is, so principal is compared only
        // for an authenticated identity.
        if (!who.authenticated)
            continue;
        if (e == "any_other" || e == "user:" + who.principal)
            return true;
        // rfind with position 0 is a prefix test, and substr(6) drops the six characters of the
        // prefix: "group:staff" looks up the members of "staff".
        if (e.rfind("group:", 0) == 0) {
            auto members = cell::group_members(store, e.substr(6), err);
            if (std::find(members.begin(), members.end(), who.principal) != members.end())
                return true;
        }
    }
    return false;
}

unsigned32 s_hostdata_read(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    uuid_t id, attr;
    std::vector<std::uint8_t> login;
    if (!r.uuid(id) || !r.uuid(attr) || !r.bytes(login, dced_wire::max_login) || !r.at_end())
        return rpc_s_bad_pkt;
    dced_caller::identity who;
    unsigned32 st = dced_caller::identify(login, who);
    // Wiped before the status is tested, so the login bytes are cleared on the failure path too.
    dced_caller::wipe(login);
    // A login that fails identification ends the call; it is not treated as an unauthenticated
    // caller.
    if (st != rpc_s_ok)
        return st;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    cell::HostdataRow row;
    std::string err;
    // The row has to be loaded before the access decision, because the access list is part of it.
    if (!cell::hostdata_find(*store, cell::DcedKey::uuid, uuid_text(id), row, err))
        return err.empty() ? dced_s_not_found : dced_s_no_database;
    // Comes before the kind and attribute test, so a refused caller gets the same status whatever
    // attribute it asked for.
    if (!admitted(*store, row, who))
        return sec_acl_not_authorized;
    unsigned32 ignored;
    // Lines are returned only for a "file" entry asked for with the file attribute; either
    // mismatch gives the same status.
    if (row.kind != "file" || !uuid_equal(&attr, &dced_g_uuid_fileattr, &ignored))
        return dced_s_attr_type_mismatch;
    writer w(*call->out);
    dced_wire::put_lines(w, row.lines);
    return reply_ok(w);
}

// ---- secval ----

unsigned32 s_secval_status(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len)
        return rpc_s_bad_pkt;
    auto store = open_store();
    if (!store)
        return dced_s_no_database;
    std::string err;
    bool active = cell::secval_active(*store, err);
    // False is a valid answer, sent as 0, so only the error text can show that the query failed.
    if (!err.empty())
        return dced_s_no_database;
    writer w(*call->out);
    w.u32(active ? 1 : 0);
    return reply_ok(w);
}

// A handler's position is its operation number, matching op_list 0, op_inq_id 1 and op_read 2 in
// dced_wire; reordering a table would send calls to the wrong handler.
const rpc_ss_server_op_t srvrconf_ops[] = {s_srvrconf_list, s_srvrconf_inq_id, s_srvrconf_read};
const rpc_ss_server_op_t hostdata_ops[] = {s_hostdata_list, s_hostdata_inq_id, s_hostdata_read};
const rpc_ss_server_op_t secval_ops[] = {s_secval_status};

// Starts from the shared identity, which carries no server stubs, and adds the table. Only the
// pointer is kept, so ops must outlive the record, as the constant arrays above do.
rpc_if_rep_t with_ops(dced_service_type_t service, const rpc_ss_server_op_t *ops)
{
    rpc_if_rep_t i = dced_wire::interface_rep(service);
    i.server_ops = ops;
    return i;
}

} // namespace

extern "C" rpc_if_handle_t dced_server_if(dced_service_type_t service)
{
    // Static because callers receive the address: the records are built once, on the first call,
    // and stay valid until the process ends.
    static rpc_if_rep_t srvrconf = with_ops(dced_e_service_type_srvrconf, srvrconf_ops);
    static rpc_if_rep_t hostdata = with_ops(dced_e_service_type_hostdata, hostdata_ops);
    static rpc_if_rep_t secval = with_ops(dced_e_service_type_secval, secval_ops);
    switch (service) {
    case dced_e_service_type_srvrconf:
        return &srvrconf;
    case dced_e_service_type_hostdata:
        return &hostdata;
    case dced_e_service_type_secval:
        return &secval;
    }
    // Reached for any service other than the three above; the caller must expect null.
    return nullptr;
}
