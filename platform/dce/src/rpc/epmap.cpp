// The endpoint map, kept in the cell store so that every process of the host shares it.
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

struct rpc_ep_inq_rep_s {
    std::vector<cell::EndpointRow> rows;
    std::size_t next = 0;
};

namespace {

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
        ns = stat("/proc/self/ns/pid", &st) == 0 ? static_cast<long long>(st.st_ino) : 0;
        for_pid = getpid();
    }
    return ns;
}

// Whether a process of our namespace has ended: no such process, or one that has died
// and waits for its parent to collect it.
bool process_gone(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    if (!f)
        return false;
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// A row whose registering process, of our namespace, has ended. Fixture rows and rows
// of other namespaces are kept.
bool registrant_gone(const cell::EndpointRow &r, long long ns)
{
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
    status = err.empty() ? rpc_s_ok : ept_s_database_invalid;
    // the endpoints of a server that died without unregistering (killed outright) are
    // dropped, so that nobody is sent to them again
    long long ns = own_pid_ns();
    std::set<long long> gone;
    std::vector<cell::EndpointRow> live;
    for (auto &r : rows) {
        if (registrant_gone(r, ns))
            gone.insert(r.pid);
        else
            live.push_back(std::move(r));
    }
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
    std::string ep = binding.substr(open + 1, close - open - 1);
    ep = ep.substr(0, ep.find(','));
    return ep.compare(0, 9, "endpoint=") == 0 ? ep.substr(9) : ep;
}

std::string protseq_of(const std::string &binding)
{
    auto at = binding.find('@');
    std::string rest = at == std::string::npos ? binding : binding.substr(at + 1);
    return rest.substr(0, rest.find(':'));
}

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
    std::vector<std::string> objects;
    if (objs && objs->count)
        for (unsigned32 i = 0; i < objs->count; ++i)
            objects.push_back(objs->uuid[i] ? uuid_text(*objs->uuid[i], true) : "");
    else
        objects.push_back("");
    std::string ann = annotation ? annotation : "";
    if (ann.size() > rpc_c_annotation_max - 1)
        ann.resize(rpc_c_annotation_max - 1);
    for (unsigned32 i = 0; i < vec->count; ++i) {
        rpc_binding_rep_s *b = vec->binding_h[i];
        if (!valid(b) || b->endpoint.empty()) {
            status = rpc_s_invalid_binding;
            return false;
        }
        std::string sb = b->protseq + ":" + (b->netaddr.empty() ? "127.0.0.1" : b->netaddr) + "[" + b->endpoint + "]";
        for (const auto &o : objects) {
            cell::EndpointRow r;
            r.if_uuid = uuid_text(ifs->id, false);
            r.vers_major = if_major(*ifs);
            r.vers_minor = if_minor(*ifs);
            r.object = o;
            r.binding = sb;
            r.annotation = ann;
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

} // namespace

namespace dce::rpc {

unsigned32 resolve_endpoint(rpc_binding_rep_s &b, const rpc_if_rep_t &ifs)
{
    if (!b.endpoint.empty())
        return rpc_s_ok;
    unsigned32 st;
    auto rows = all_rows(st);
    if (st != rpc_s_ok)
        return st;
    std::string object = uuid_text(b.object, true);
    std::string iface = uuid_text(ifs.id, false);
    bool any_if = &ifs == mgmt_ifspec(); // every server answers management calls
    for (const auto &r : rows) {
        if (protseq_of(r.binding) != b.protseq || r.object != object)
            continue;
        if (any_if ? object.empty()
                   : (r.if_uuid != iface || r.vers_major != if_major(ifs) || r.vers_minor < if_minor(ifs)))
            continue;
        std::string ep = endpoint_of(r.binding);
        if (ep.empty())
            continue;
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
    if (by_if && (!if_id || vers_option < rpc_c_vers_all || vers_option > rpc_c_vers_upto)) {
        set_status(status, if_id ? rpc_s_invalid_vers_option : rpc_s_invalid_arg);
        return;
    }
    if (by_obj && !object_uuid) {
        set_status(status, rpc_s_invalid_arg);
        return;
    }
    auto rows = all_rows(st);
    if (st != rpc_s_ok) {
        set_status(status, st);
        return;
    }
    auto *c = new rpc_ep_inq_rep_s;
    std::string iface = by_if ? uuid_text(if_id->uuid, false) : "";
    std::string object = by_obj ? uuid_text(*object_uuid, true) : "";
    for (auto &r : rows) {
        if (by_if && (r.if_uuid != iface || !version_matches(r, *if_id, vers_option)))
            continue;
        if (by_obj && r.object != object)
            continue;
        c->rows.push_back(std::move(r));
    }
    *ctx = c;
    set_status(status, rpc_s_ok);
}

void rpc_mgmt_ep_elt_inq_next(rpc_ep_inq_handle_t ctx, rpc_if_id_t *if_id, rpc_binding_handle_t *binding,
                              uuid_t *object_uuid, unsigned_char_p_t *annotation, unsigned32 *status)
{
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
        delete *ctx;
        *ctx = nullptr;
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
