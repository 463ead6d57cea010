// The endpoint map, kept in the host's part of the cell store so that every process of
// the host shares it; another host's map is asked of that host's endpoint mapper.
#include "fault.h"
#include "internal.h"

#include <cell/endpoint.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace dce::rpc;

// Registers, removes and looks up the endpoints at which servers listen. A registration becomes
// one row per binding and object in the cell store. A lookup filters the live rows by an inquiry;
// for another host it sends the inquiry to that host's mapper, where op_lookup does the same.
// resolve_endpoint uses such a lookup to complete a binding that has no endpoint. An element
// inquiry collects its rows once at the start, then steps through that snapshot by index until it
// is ended.
struct rpc_ep_inq_rep_s {
    std::vector<cell::EndpointRow> rows;
    std::size_t next = 0;
};

namespace {

// With nil_empty the nil UUID becomes "", which is how a row says that it has no object. A
// conversion that yields no string gives "" as well.
std::string uuid_text(const uuid_t &u, bool nil_empty)
{
    unsigned32 st;
    if (nil_empty && uuid_is_nil(&u, &st))
        return "";
    unsigned_char_p_t s = nullptr;
    uuid_to_string(&u, &s, &st);
    std::string r = s ? reinterpret_cast<char *>(s) : "";
    std::free(s);
    return r;
}

// The PID namespace of this process: a registering server's pid means something only
// to a process of the same namespace.
long long own_pid_ns()
{
    static pid_t for_pid = 0;
    static long long ns = 0;
    if (for_pid != getpid()) { // a forked child may live in a new namespace
        struct stat st;
        // 0 stands for a namespace that could not be read; registrant_gone then takes no row for
        // dead.
        ns = stat("/proc/self/ns/pid", &st) == 0 ? static_cast<long long>(st.st_ino) : 0;
        for_pid = getpid();
    }
    return ns;
}

// Whether a process of our namespace has ended: no such process, or one that has died
// and waits for its parent to collect it.
bool process_gone(pid_t pid)
{
    // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
    // another user's process, means that it does.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    // Without the state there is no proof of death, so the row is kept.
    if (!f)
        return false;
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The state letter follows the command name, which stands in parentheses and may contain a ')'
    // itself. Hence the last one is sought: "12 (a) b) Z 1" gives Z.
    const char *close = std::strrchr(buf, ')');
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// A row whose registering process, of our namespace, has ended. Fixture rows and rows
// of other namespaces are kept.
bool registrant_gone(const cell::EndpointRow &r, long long ns)
{
    // The pid must be positive, as kill would take 0 or a negative number for a whole group of
    // processes.
    return r.pid > 0 && ns != 0 && r.pid_ns == ns && process_gone(static_cast<pid_t>(r.pid));
}

std::vector<cell::EndpointRow> all_rows(unsigned32 &status)
{
    std::string err;
    auto s = cell::Store::open_default(false, err);
    if (!s) {
        status = rpc_s_ok; // no store yet: an empty map
        return {};
    }
    auto rows = cell::endpoint_list(*s, err);
    // Settled before the clean-up below, which writes to err too: failing to drop dead rows must
    // not make the listing fail.
    status = err.empty() ? rpc_s_ok : ept_s_database_invalid;
    // the endpoints of a server that died without unregistering (killed outright) are
    // dropped, so that nobody is sent to them again
    long long ns = own_pid_ns();
    // A set, because one server may own many rows but needs dropping only once.
    std::set<long long> gone;
    std::vector<cell::EndpointRow> live;
    for (auto &r : rows) {
        if (registrant_gone(r, ns))
            gone.insert(r.pid);
        else
            live.push_back(std::move(r));
    }
    // Each pid here came from a row of namespace ns, so ns is right for all of them.
    for (long long pid : gone)
        cell::endpoint_drop_process(*s, pid, ns, err); // a read-only store keeps them: they are still skipped
    return live;
}

std::string endpoint_of(const std::string &binding)
{
    auto open = binding.find('[');
    auto close = binding.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    // Options after a comma and the optional key are cut off: "udp:host[endpoint=2001,x]" and
    // "udp:host[2001]" both give "2001".
    std::string ep = binding.substr(open + 1, close - open - 1);
    ep = ep.substr(0, ep.find(','));
    return ep.compare(0, 9, "endpoint=") == 0 ? ep.substr(9) : ep;
}

std::string protseq_of(const std::string &binding)
{
    // An object UUID before '@' is skipped: "object@udp:host[2001]" gives "udp".
    auto at = binding.find('@');
    std::string rest = at == std::string::npos ? binding : binding.substr(at + 1);
    return rest.substr(0, rest.find(':'));
}

// Builds the rows for every pairing of binding and object: 2 bindings and 3 objects make 6 rows.
// On false, rows may already hold some of them, and the callers then discard the lot.
bool rows_for(rpc_if_handle_t ifs, rpc_binding_vector_p_t vec, uuid_vector_p_t objs, const char *annotation,
              std::vector<cell::EndpointRow> &rows, unsigned32 &status)
{
    if (!ifs) {
        status = rpc_s_unknown_if;
        return false;
    }
    if (!vec || vec->count == 0) {
        status = rpc_s_no_bindings;
        return false;
    }
    // With no objects, a single "" is put in, so that the loop below still makes one row per
    // binding.
    std::vector<std::string> objects;
    if (objs && objs->count)
        for (unsigned32 i = 0; i < objs->count; ++i)
            objects.push_back(objs->uuid[i] ? uuid_text(*objs->uuid[i], true) : "");
    else
        objects.push_back("");
    std::string ann = annotation ? annotation : "";
    // A longer annotation is cut, not refused.
    if (ann.size() > rpc_c_annotation_max - 1)
        ann.resize(rpc_c_annotation_max - 1);
    for (unsigned32 i = 0; i < vec->count; ++i) {
        rpc_binding_rep_s *b = vec->binding_h[i];
        // A row without an endpoint would lead a client nowhere, so one such binding fails the
        // whole request.
        if (!valid(b) || b->endpoint.empty()) {
            status = rpc_s_invalid_binding;
            return false;
        }
        // A binding without an address is entered under the host's own. Unregistering builds its
        // rows here too, so both spell a binding alike.
        std::string sb =
            b->protseq + ":" + (b->netaddr.empty() ? host_address() : b->netaddr) + "[" + b->endpoint + "]";
        for (const auto &o : objects) {
            cell::EndpointRow r;
            r.if_uuid = uuid_text(ifs->id, false);
            r.vers_major = if_major(*ifs);
            r.vers_minor = if_minor(*ifs);
            r.object = o;
            r.binding = sb;
            r.annotation = ann;
            // Recorded so that all_rows can later tell whether the server has ended.
            r.pid = getpid();
            r.pid_ns = own_pid_ns();
            rows.push_back(std::move(r));
        }
    }
    status = rpc_s_ok;
    return true;
}

void do_register(rpc_if_handle_t ifs, rpc_binding_vector_p_t vec, uuid_vector_p_t objs, unsigned_char_p_t annotation,
                 bool replace, unsigned32 *status)
{
    unsigned32 st;
    if (dce::fault::check("rpc_ep_register", &st)) {
        set_status(status, st);
        return;
    }
    std::vector<cell::EndpointRow> rows;
    // All rows are built before the store is opened: a bad binding in the middle registers
    // nothing.
    if (!rows_for(ifs, vec, objs, reinterpret_cast<const char *>(annotation), rows, st)) {
        set_status(status, st);
        return;
    }
    std::string err;
    auto s = cell::Store::open_default(true, err);
    if (!s || !cell::endpoint_register(*s, rows, replace, err)) {
        set_status(status, ept_s_cant_perform_op);
        return;
    }
    set_status(status, rpc_s_ok);
}

bool version_matches(const cell::EndpointRow &r, const rpc_if_id_t &want, unsigned32 option)
{
    // With 2.3 wanted, compatible takes 2.3 and 2.5 but not 3.0, and upto takes 1.9 and 2.3 but
    // not 2.4. An unknown option matches nothing; op_lookup relies on this, as it passes on the
    // option it received unchecked.
    switch (option) {
    case rpc_c_vers_all:
        return true;
    case rpc_c_vers_compatible:
        return r.vers_major == want.vers_major && r.vers_minor >= want.vers_minor;
    case rpc_c_vers_exact:
        return r.vers_major == want.vers_major && r.vers_minor == want.vers_minor;
    case rpc_c_vers_major_only:
        return r.vers_major == want.vers_major;
    case rpc_c_vers_upto:
        return r.vers_major < want.vers_major || (r.vers_major == want.vers_major && r.vers_minor <= want.vers_minor);
    default:
        return false;
    }
}

// What an inquiry asks for: every element, or those of an interface (with a version
// option), of an object, or both.
struct inquiry {
    // if_id and vers_option count only with by_if, object only with by_obj. With neither flag,
    // every row matches.
    bool by_if = false, by_obj = false;
    rpc_if_id_t if_id{};
    unsigned32 vers_option = rpc_c_vers_all;
    std::string object; // "" for the nil object
};

std::vector<cell::EndpointRow> matching(std::vector<cell::EndpointRow> rows, const inquiry &q)
{
    // Rows hold UUIDs as text, so the one asked for is converted once and compared as text.
    std::string iface = q.by_if ? uuid_text(q.if_id.uuid, false) : "";
    std::vector<cell::EndpointRow> out;
    for (auto &r : rows) {
        if (q.by_if && (r.if_uuid != iface || !version_matches(r, q.if_id, q.vers_option)))
            continue;
        if (q.by_obj && r.object != q.object)
            continue;
        out.push_back(std::move(r));
    }
    return out;
}

// The endpoint mapper of every host answers one operation: the elements of its own map
// that match an inquiry. Rows that name a loopback address are given with the host's
// own address, so that the caller on another host can use them.
constexpr std::size_t rows_max = 200; // a reply stays well inside the body limit
// The longest binding or annotation that host_rows accepts in a reply.
constexpr std::size_t text_max = 1024;

unsigned32 op_lookup(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    std::uint8_t by_if, by_obj;
    inquiry q;
    std::uint16_t major, minor;
    // The order is that in which host_rows writes the fields. Octets left over, or a flag other
    // than 0 or 1, refuse the request.
    if (!r.u8(by_if) || !r.u8(by_obj) || !r.uuid(q.if_id.uuid) || !r.u16(major) || !r.u16(minor) ||
        !r.u32(q.vers_option) || !r.string(q.object, 64) || !r.at_end() || by_if > 1 || by_obj > 1)
        return rpc_s_bad_pkt;
    q.by_if = by_if;
    q.by_obj = by_obj;
    q.if_id.vers_major = major;
    q.if_id.vers_minor = minor;
    unsigned32 st;
    // Reads this host's store directly instead of going through host_rows, so a mapper never
    // passes an inquiry on to another one.
    auto rows = matching(all_rows(st), q);
    if (st != rpc_s_ok)
        return st;
    // Surplus rows are left out without an error: of 250 matches the first 200 are sent. host_rows
    // refuses a reply that announces more.
    if (rows.size() > rows_max)
        rows.resize(rows_max);
    writer w(*call->out);
    w.u32(static_cast<std::uint32_t>(rows.size()));
    for (const auto &row : rows) {
        std::string binding = row.binding;
        auto colon = binding.find(':');
        // Only the address between the first colon and the bracket is exchanged; protocol sequence
        // and endpoint stay as registered.
        if (colon != std::string::npos && binding.compare(colon + 1, 4, "127.") == 0)
            binding = binding.substr(0, colon + 1) + host_address() + binding.substr(binding.find('[', colon));
        w.string(row.if_uuid);
        w.u16(static_cast<std::uint16_t>(row.vers_major));
        w.u16(static_cast<std::uint16_t>(row.vers_minor));
        w.string(row.object);
        w.string(binding);
        w.string(row.annotation);
    }
    // One test covers all the writes above, since a writer that has overflowed stays failed.
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// The index is the operation number: op_lookup is 0, the number host_rows calls.
const rpc_ss_server_op_t ep_ops[] = {op_lookup};

rpc_if_handle_t ep_ifspec()
{
    // Built at the first call and then kept, so the handle given out stays valid and is the same
    // each time.
    static rpc_if_rep_t i = interface_record("e1af8308-5d1f-11c9-91a4-08002b14a0fa", 3, 1, "endpoint mapper", ep_ops);
    return &i;
}

// The matching elements of the map of the host that b names: this host's from the
// store, another host's from its endpoint mapper (dced's well-known port, over the
// binding's protocol sequence).
std::vector<cell::EndpointRow> host_rows(const rpc_binding_rep_s *b, const inquiry &q, unsigned32 &status)
{
    // No binding means this host, whose store is read without any call.
    if (!b || is_own_host(b->netaddr))
        return matching(all_rows(status), q);
    std::vector<std::uint8_t> in, out;
    writer w(in);
    w.u8(q.by_if ? 1 : 0);
    w.u8(q.by_obj ? 1 : 0);
    w.uuid(q.if_id.uuid);
    w.u16(q.if_id.vers_major);
    w.u16(q.if_id.vers_minor);
    w.u32(q.vers_option);
    w.string(q.object);
    // A new binding with its endpoint already set: rpc_ss_call would otherwise resolve it through
    // resolve_endpoint and end up here again. Of b's settings only the time-out is taken over,
    // besides protocol sequence and address.
    rpc_binding_rep_s mapper;
    mapper.protseq = b->protseq;
    mapper.netaddr = b->netaddr;
    mapper.endpoint = "135";
    mapper.com_timeout = b->com_timeout;
    rpc_ss_call(&mapper, ep_ifspec(), 0, in, out, nullptr, &status);
    if (status != rpc_s_ok)
        return {};
    reader r(out.data(), out.size());
    std::uint32_t n;
    std::vector<cell::EndpointRow> rows;
    // The count is checked before the loop, which ends at the first field that cannot be read.
    bool ok = r.u32(n) && n <= rows_max;
    for (std::uint32_t i = 0; ok && i < n; ++i) {
        cell::EndpointRow row;
        std::uint16_t major = 0, minor = 0;
        ok = r.string(row.if_uuid, 64) && r.u16(major) && r.u16(minor) && r.string(row.object, 64) &&
             r.string(row.binding, text_max) && r.string(row.annotation, text_max);
        row.vers_major = major;
        row.vers_minor = minor;
        rows.push_back(std::move(row));
    }
    // Rows read before an error are given up too: a garbled reply yields none.
    if (!ok || !r.at_end()) {
        status = rpc_s_bad_pkt;
        return {};
    }
    return rows;
}

} // namespace

extern "C" rpc_if_handle_t rpc_ep_server_if(void) { return ep_ifspec(); }

namespace dce::rpc {

unsigned32 resolve_endpoint(rpc_binding_rep_s &b, const rpc_if_rep_t &ifs)
{
    if (!b.endpoint.empty())
        return rpc_s_ok;
    std::string object = uuid_text(b.object, true);
    std::string iface = uuid_text(ifs.id, false);
    inquiry q;
    q.by_obj = true;
    q.object = object;
    // Management calls belong to no registered interface, so for them the map is searched by
    // object alone.
    if (&ifs != mgmt_ifspec()) {
        q.by_if = true;
        q.if_id.uuid = ifs.id;
        q.if_id.vers_major = if_major(ifs);
        q.if_id.vers_minor = if_minor(ifs);
        q.vers_option = rpc_c_vers_compatible;
    }
    unsigned32 st;
    auto rows = host_rows(&b, q, st);
    if (st != rpc_s_ok)
        return st;
    bool any_if = &ifs == mgmt_ifspec(); // every server answers management calls
    for (const auto &r : rows) {
        // The inquiry has no field for the protocol sequence, so it is matched here. The other
        // conditions are tested again because the rows may come from another host's reply.
        if (protseq_of(r.binding) != b.protseq || r.object != object)
            continue;
        // For a management call only an object can tell which server is meant: without one, each
        // row is skipped and the result is ept_s_not_registered. Otherwise the version must be
        // compatible: asking for 1.2 accepts 1.4, but not 1.1 or 2.0.
        if (any_if ? object.empty()
                   : (r.if_uuid != iface || r.vers_major != if_major(ifs) || r.vers_minor < if_minor(ifs)))
            continue;
        std::string ep = endpoint_of(r.binding);
        if (ep.empty())
            continue;
        // The first fitting row wins. rpc_ss_call passes a copy, so its caller's binding stays
        // open and is resolved anew at the next call; rpc_ep_resolve_binding passes the caller's
        // own, which keeps the endpoint.
        b.endpoint = ep;
        return rpc_s_ok;
    }
    return ept_s_not_registered;
}

} // namespace dce::rpc

extern "C" {

void rpc_ep_register(rpc_if_handle_t ifs, rpc_binding_vector_p_t vec, uuid_vector_p_t objs,
                     unsigned_char_p_t annotation, unsigned32 *status)
{
    do_register(ifs, vec, objs, annotation, true, status);
}

void rpc_ep_register_no_replace(rpc_if_handle_t ifs, rpc_binding_vector_p_t vec, uuid_vector_p_t objs,
                                unsigned_char_p_t annotation, unsigned32 *status)
{
    do_register(ifs, vec, objs, annotation, false, status);
}

void rpc_ep_unregister(rpc_if_handle_t ifs, rpc_binding_vector_p_t vec, uuid_vector_p_t objs, unsigned32 *status)
{
    unsigned32 st;
    if (dce::fault::check("rpc_ep_unregister", &st)) {
        set_status(status, st);
        return;
    }
    std::vector<cell::EndpointRow> rows;
    if (!rows_for(ifs, vec, objs, nullptr, rows, st)) {
        set_status(status, st);
        return;
    }
    std::string err;
    auto s = cell::Store::open_default(false, err);
    // Negative is a failure and 0 means that nothing matched; a store that cannot be opened counts
    // as 0, just as all_rows takes it for an empty map.
    int n = s ? cell::endpoint_unregister(*s, rows, err) : 0;
    set_status(status, n < 0 ? ept_s_cant_perform_op : n == 0 ? ept_s_not_registered : rpc_s_ok);
}

void rpc_ep_resolve_binding(rpc_binding_handle_t b, rpc_if_handle_t ifs, unsigned32 *status)
{
    unsigned32 st;
    if (dce::fault::check("rpc_ep_resolve_binding", &st)) {
        set_status(status, st);
        return;
    }
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (!ifs) {
        set_status(status, rpc_s_unknown_if);
        return;
    }
    // A binding that already has an endpoint succeeds at once, without a lookup.
    set_status(status, resolve_endpoint(*b, *ifs));
}

void rpc_mgmt_ep_elt_inq_begin(rpc_binding_handle_t ep_binding, unsigned32 inquiry_type, rpc_if_id_p_t if_id,
                               unsigned32 vers_option, uuid_p_t object_uuid, rpc_ep_inq_handle_t *ctx,
                               unsigned32 *status)
{
    *ctx = nullptr;
    unsigned32 st;
    if (dce::fault::check("rpc_mgmt_ep_elt_inq_begin", &st)) {
        set_status(status, st);
        return;
    }
    if (ep_binding && !valid(ep_binding)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (inquiry_type > rpc_c_ep_match_by_both) {
        set_status(status, rpc_s_invalid_inquiry_type);
        return;
    }
    bool by_if = inquiry_type == rpc_c_ep_match_by_if || inquiry_type == rpc_c_ep_match_by_both;
    bool by_obj = inquiry_type == rpc_c_ep_match_by_obj || inquiry_type == rpc_c_ep_match_by_both;
    // The range test needs the version options to be numbered without gaps from all to upto. The
    // option is looked at only when matching by interface.
    if (by_if && (!if_id || vers_option < rpc_c_vers_all || vers_option > rpc_c_vers_upto)) {
        set_status(status, if_id ? rpc_s_invalid_vers_option : rpc_s_invalid_arg);
        return;
    }
    if (by_obj && !object_uuid) {
        set_status(status, rpc_s_invalid_arg);
        return;
    }
    inquiry q;
    q.by_if = by_if;
    q.by_obj = by_obj;
    if (by_if) {
        q.if_id = *if_id;
        q.vers_option = vers_option;
    }
    if (by_obj)
        q.object = uuid_text(*object_uuid, true);
    auto rows = host_rows(ep_binding, q, st);
    if (st != rpc_s_ok) {
        set_status(status, st);
        return;
    }
    // Created only after the lookup succeeded, so an error leaves the caller nothing to free. The
    // rows are a snapshot: later registrations do not appear in it.
    auto *c = new rpc_ep_inq_rep_s;
    c->rows = std::move(rows);
    *ctx = c;
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_ep_elt_inq_next(rpc_ep_inq_handle_t ctx, rpc_if_id_t *if_id, rpc_binding_handle_t *binding,
                              uuid_t *object_uuid, unsigned_char_p_t *annotation, unsigned32 *status)
{
    // Cleared first, so that the error exits below leave no stale pointers with the caller.
    if (binding)
        *binding = nullptr;
    if (annotation)
        *annotation = nullptr;
    if (!ctx) {
        set_status(status, rpc_s_invalid_inquiry_context);
        return;
    }
    if (ctx->next >= ctx->rows.size()) {
        set_status(status, rpc_s_no_more_elements);
        return;
    }
    // The position moves on before the conversions, so an element that fails is passed over by the
    // next call, not met again.
    const auto &r = ctx->rows[ctx->next++];
    unsigned32 st;
    if (if_id) {
        uuid_from_string(reinterpret_cast<const unsigned_char_t *>(r.if_uuid.c_str()), &if_id->uuid, &st);
        if_id->vers_major = static_cast<unsigned16>(r.vers_major);
        if_id->vers_minor = static_cast<unsigned16>(r.vers_minor);
    }
    if (object_uuid)
        uuid_from_string(reinterpret_cast<const unsigned_char_t *>(r.object.c_str()), object_uuid, &st);
    if (binding) {
        // The object goes in front, so that the binding handed out carries it.
        std::string sb = r.object.empty() ? r.binding : r.object + "@" + r.binding;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(sb.data()), binding, &st);
        if (st != rpc_s_ok) {
            set_status(status, ept_s_invalid_entry);
            return;
        }
    }
    if (annotation) {
        *annotation = dup_string(r.annotation);
        if (!*annotation) {
            // The caller gets an error and will not expect a binding, so the one made above is
            // released.
            if (binding)
                rpc_binding_free(binding, &st);
            set_status(status, rpc_s_no_memory);
            return;
        }
    }
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_ep_elt_inq_done(rpc_ep_inq_handle_t *ctx, unsigned32 *status)
{
    if (ctx) {
        // Deleting null does nothing, and the handle is cleared afterwards, so ending an inquiry
        // twice does no harm.
        delete *ctx;
        *ctx = nullptr;
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
