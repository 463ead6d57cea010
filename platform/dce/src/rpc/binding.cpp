// String bindings and binding handles.
#include "auth.h"
#include "handles.h"
#include "internal.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

using namespace dce::rpc;

namespace dce::rpc {

// Allocated with malloc because rpc_string_free releases strings with free.
unsigned_char_p_t dup_string(const std::string &s)
{
    auto *p = static_cast<unsigned char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

std::string host_address()
{
    // read once: every socket and binding of the process must agree on it
    static const std::string addr = [] {
        const char *v = secure_getenv("DCEHOST_HOST_ADDRESS");
        in_addr a;
        return v && inet_pton(AF_INET, v, &a) == 1 ? std::string(v) : std::string("127.0.0.1");
    }();
    return addr;
}

// A host name in netaddr is resolved through to_sockaddr, so the answer can depend on name lookup;
// a name that does not resolve counts as another host.
bool is_own_host(const std::string &netaddr)
{
    // a cell of one host (no address of its own) has no other host to ask
    if (netaddr.empty() || host_address() == "127.0.0.1")
        return true;
    sockaddr_in sa;
    // Port "1" is there to satisfy the endpoint check; the port is not used.
    if (!to_sockaddr(netaddr, "1", sa))
        return false;
    in_addr own;
    inet_pton(AF_INET, host_address().c_str(), &own);
    return (ntohl(sa.sin_addr.s_addr) >> 24) == 127 || sa.sin_addr.s_addr == own.s_addr;
}

// Needs a numeric endpoint; an empty netaddr means this host's own address. A name goes to the
// resolver, so the call may block. On false, sa may be partly filled.
bool to_sockaddr(const std::string &netaddr, const std::string &endpoint, sockaddr_in &sa)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // Five digits at most keep strtol from overflowing. "00080" passes as port 80; "65536" passes
    // here and fails the range check below.
    if (endpoint.empty() || endpoint.size() > 5 || endpoint.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long port = std::strtol(endpoint.c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return false;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    std::string addr = netaddr.empty() ? host_address() : netaddr;
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1)
        return true;
    // a host name: its first IPv4 address
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    // Names with characters outside letters, digits, dot and hyphen are refused before the
    // resolver is asked.
    if (addr.size() > 255 ||
        addr.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string::npos ||
        getaddrinfo(addr.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    sa.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

} // namespace dce::rpc

namespace {

// A string binding split at its delimiters; an empty member means the part is absent.
struct parts {
    std::string object, protseq, netaddr, endpoint, options;
};

// Null becomes empty, so optional C arguments need no checks of their own.
std::string text(unsigned_char_p_t s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// [object@]protseq:[netaddr][[endpoint][,option...]]
bool parse(const std::string &s, parts &p)
{
    // Blanks and line ends are refused anywhere in the string, as is anything over 1024
    // characters.
    if (s.size() > 1024 || s.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    std::string rest = s;
    auto at = rest.find('@');
    auto colon = rest.find(':');
    // An '@' ends the object only when it comes before the first colon; a later one stays in the
    // part where it stands.
    if (at != std::string::npos && (colon == std::string::npos || at < colon)) {
        p.object = rest.substr(0, at);
        rest = rest.substr(at + 1);
        colon = rest.find(':');
    }
    // A protocol sequence is required, so a string starting with ':' fails.
    if (colon == std::string::npos || colon == 0)
        return false;
    p.protseq = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    auto open = rest.find('[');
    if (open == std::string::npos) {
        if (rest.find(']') != std::string::npos)
            return false;
        p.netaddr = rest;
        return true;
    }
    // The '[' found above means rest is not empty, so back() is valid. Requiring a final ']' also
    // keeps the length computed below from going under zero.
    if (rest.back() != ']' || rest.find('[', open + 1) != std::string::npos)
        return false;
    p.netaddr = rest.substr(0, open);
    // For "h[135]" open is 1 and the size 6, so 3 characters from index 2 give "135".
    std::string inside = rest.substr(open + 1, rest.size() - open - 2);
    if (inside.find(']') != std::string::npos)
        return false;
    auto comma = inside.find(',');
    // Without a comma the position is npos and substr takes the whole text.
    std::string ep = inside.substr(0, comma);
    if (comma != std::string::npos)
        p.options = inside.substr(comma + 1);
    // "[endpoint=135]" and "[135]" mean the same; compose writes the short form.
    if (ep.compare(0, 9, "endpoint=") == 0)
        ep = ep.substr(9);
    p.endpoint = ep;
    return true;
}

// Builds the form that parse reads. Options without an endpoint give "[,opt]", where the leading
// comma tells parse that the endpoint is empty.
std::string compose(const parts &p)
{
    std::string s;
    if (!p.object.empty())
        s += p.object + "@";
    s += p.protseq + ":" + p.netaddr;
    if (!p.endpoint.empty() || !p.options.empty()) {
        s += "[" + p.endpoint;
        if (!p.options.empty())
            s += "," + p.options;
        s += "]";
    }
    return s;
}

bool is_nil(const uuid_t &u)
{
    unsigned32 st;
    return uuid_is_nil(&u, &st);
}

} // namespace

extern "C" {

// Nulls the caller's pointer after freeing, so a second call on the same variable does nothing.
void rpc_string_free(unsigned_char_p_t *string, unsigned32 *status)
{
    if (string) {
        std::free(*string);
        *string = nullptr;
    }
    set_status(status, rpc_s_ok);
}

void rpc_string_binding_compose(unsigned_char_p_t object_uuid, unsigned_char_p_t protseq,
                                unsigned_char_p_t network_addr, unsigned_char_p_t endpoint, unsigned_char_p_t options,
                                unsigned_char_p_t *string_binding, unsigned32 *status)
{
    parts p{text(object_uuid), text(protseq), text(network_addr), text(endpoint), text(options)};
    // The UUID is converted just to check its syntax; the caller's own spelling goes into the
    // result.
    if (!p.object.empty()) {
        uuid_t u;
        unsigned32 st;
        uuid_from_string(object_uuid, &u, &st);
        if (st != uuid_s_ok) {
            set_status(status, st);
            return;
        }
    }
    // A delimiter inside a part would shift the boundaries that parse looks for. Commas are
    // allowed in the options because parse splits at the first one, and colons in the address
    // because the first colon has already ended the protocol sequence.
    if (p.protseq.empty() || p.protseq.find_first_of(":@[],") != std::string::npos ||
        p.netaddr.find_first_of("@[],") != std::string::npos || p.endpoint.find_first_of("@[],") != std::string::npos ||
        p.options.find_first_of("@[]") != std::string::npos) {
        set_status(status, rpc_s_invalid_string_binding);
        return;
    }
    *string_binding = dup_string(compose(p));
    set_status(status, *string_binding ? rpc_s_ok : rpc_s_no_memory);
}

void rpc_string_binding_parse(unsigned_char_p_t string_binding, unsigned_char_p_t *object_uuid,
                              unsigned_char_p_t *protseq, unsigned_char_p_t *network_addr, unsigned_char_p_t *endpoint,
                              unsigned_char_p_t *network_options, unsigned32 *status)
{
    parts p;
    if (!string_binding || !parse(text(string_binding), p)) {
        set_status(status, rpc_s_invalid_string_binding);
        return;
    }
    // Both arrays must keep the same order, since they are paired by index. A null output pointer
    // means the caller does not want that part.
    unsigned_char_p_t *outs[] = {object_uuid, protseq, network_addr, endpoint, network_options};
    const std::string *vals[] = {&p.object, &p.protseq, &p.netaddr, &p.endpoint, &p.options};
    // Clearing all outputs first means that, when an allocation fails, those not yet reached are
    // null too.
    for (int i = 0; i < 5; ++i)
        if (outs[i])
            *outs[i] = nullptr;
    for (int i = 0; i < 5; ++i) {
        if (!outs[i])
            continue;
        *outs[i] = dup_string(*vals[i]);
        if (!*outs[i]) {
            // Takes back the strings already handed out, so a failed call leaves the caller
            // nothing to free.
            for (int j = 0; j < i; ++j)
                if (outs[j])
                    rpc_string_free(outs[j], nullptr);
            set_status(status, rpc_s_no_memory);
            return;
        }
    }
    set_status(status, rpc_s_ok);
}

void rpc_binding_from_string_binding(unsigned_char_p_t string_binding, rpc_binding_handle_t *binding,
                                     unsigned32 *status)
{
    parts p;
    if (binding)
        *binding = nullptr;
    // The output is tested with the input because a new handle would have nowhere to go.
    if (!string_binding || !binding || !parse(text(string_binding), p)) {
        set_status(status, rpc_s_invalid_string_binding);
        return;
    }
    transport t;
    if (!protseq_transport(p.protseq, t)) {
        // Tells a protocol sequence that is known but not available here from one that is not
        // recognized.
        set_status(status, known_protseq_syntax(p.protseq) ? rpc_s_protseq_not_supported : rpc_s_invalid_rpc_protseq);
        return;
    }
    // Not counted until the end, so the error paths use plain delete; rpc_binding_free would lower
    // the count without a matching opened.
    auto *b = new rpc_binding_rep_s;
    if (!p.object.empty()) {
        unsigned32 st;
        uuid_from_string(reinterpret_cast<unsigned_char_t *>(p.object.data()), &b->object, &st);
        if (st != uuid_s_ok) {
            delete b;
            set_status(status, rpc_s_invalid_string_binding);
            return;
        }
    }
    sockaddr_in sa;
    // Endpoint and address are tested apart so that each has its own error status. The endpoint is
    // paired with this host's numeric address, which needs no name lookup.
    if (!p.endpoint.empty() && !to_sockaddr(host_address(), p.endpoint, sa)) {
        delete b;
        set_status(status, rpc_s_invalid_endpoint_format);
        return;
    }
    // Tests the address with a dummy port. The resolved result is dropped, and the binding keeps
    // the address text as it was given.
    if (!p.netaddr.empty() && !to_sockaddr(p.netaddr, "1", sa)) {
        delete b;
        set_status(status, rpc_s_inval_net_addr);
        return;
    }
    b->protseq = p.protseq;
    b->netaddr = p.netaddr;
    b->endpoint = p.endpoint;
    b->options = p.options;
    *binding = b;
    dce::handles::opened(dce::handles::binding);
    set_status(status, rpc_s_ok);
}

void rpc_binding_to_string_binding(rpc_binding_handle_t b, unsigned_char_p_t *string_binding, unsigned32 *status)
{
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    // The object stays empty for a nil UUID, so the string then has no "object@" prefix.
    // Authentication settings have no place in the string and are left out.
    parts p{"", b->protseq, b->netaddr, b->endpoint, b->options};
    if (!is_nil(b->object)) {
        unsigned_char_p_t u = nullptr;
        unsigned32 st;
        uuid_to_string(&b->object, &u, &st);
        if (!u) {
            set_status(status, rpc_s_no_memory);
            return;
        }
        p.object = reinterpret_cast<char *>(u);
        // p.object holds its own copy by now.
        std::free(u);
    }
    *string_binding = dup_string(compose(p));
    set_status(status, *string_binding ? rpc_s_ok : rpc_s_no_memory);
}

void rpc_binding_copy(rpc_binding_handle_t source, rpc_binding_handle_t *destination, unsigned32 *status)
{
    if (!valid(source) || !destination) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    *destination = new rpc_binding_rep_s(*source);
    // The copy counts as a binding of its own and needs its own rpc_binding_free.
    dce::handles::opened(dce::handles::binding);
    set_status(status, rpc_s_ok);
}

// Nulls the variable passed in; other copies of the same pointer are left dangling and must not be
// used.
void rpc_binding_free(rpc_binding_handle_t *binding, unsigned32 *status)
{
    if (!binding || !valid(*binding)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    (*binding)->magic = 0;
    delete *binding;
    // Pairs with the opened call made when the binding was created or copied.
    dce::handles::closed(dce::handles::binding);
    *binding = nullptr;
    set_status(status, rpc_s_ok);
}

// A null object_uuid sets the nil UUID, which rpc_binding_to_string_binding leaves out.
void rpc_binding_set_object(rpc_binding_handle_t b, uuid_p_t object_uuid, unsigned32 *status)
{
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (object_uuid)
        b->object = *object_uuid;
    else
        b->object = uuid_t{};
    set_status(status, rpc_s_ok);
}

void rpc_binding_inq_object(rpc_binding_handle_t b, uuid_t *object_uuid, unsigned32 *status)
{
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    *object_uuid = b->object;
    set_status(status, rpc_s_ok);
}

void rpc_binding_reset(rpc_binding_handle_t b, unsigned32 *status)
{
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    // Address, object and authentication settings stay; the binding just loses its endpoint.
    b->endpoint.clear();
    set_status(status, rpc_s_ok);
}

void rpc_binding_set_auth_info(rpc_binding_handle_t b, unsigned_char_p_t server_princ_name, unsigned32 protect_level,
                               unsigned32 authn_svc, rpc_auth_identity_handle_t identity, unsigned32 authz_svc,
                               unsigned32 *status)
{
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (b->server_side) {
        set_status(status, rpc_s_wrong_kind_of_binding);
        return;
    }
    // Works on this function's own parameters, so the caller's values stay as they were and b is
    // untouched on failure. Storing resolved values matters because read_auth_block rejects a
    // block that still holds defaults.
    unsigned32 st = resolve_auth(protect_level, authn_svc, authz_svc);
    if (st != rpc_s_ok) {
        set_status(status, st);
        return;
    }
    // Passing rpc_c_authn_none therefore turns authentication off again and drops the identity
    // stored earlier.
    b->has_auth = authn_svc != rpc_c_authn_none;
    b->server_princ = text(server_princ_name);
    b->protect_level = protect_level;
    b->authn_svc = authn_svc;
    b->authz_svc = authz_svc;
    b->identity = b->has_auth ? identity : nullptr;
    set_status(status, rpc_s_ok);
}

// Reports the caller of a server-side binding, as recorded from its authentication block. Each
// output pointer may be null if that value is not wanted.
void rpc_binding_inq_auth_client(rpc_binding_handle_t b, rpc_authz_handle_t *privs,
                                 unsigned_char_p_t *server_princ_name, unsigned32 *protect_level, unsigned32 *authn_svc,
                                 unsigned32 *authz_svc, unsigned32 *status)
{
    // Cleared before the checks, so the pointers are defined on an error return too.
    if (privs)
        *privs = nullptr;
    if (server_princ_name)
        *server_princ_name = nullptr;
    if (!valid(b)) {
        set_status(status, rpc_s_invalid_binding);
        return;
    }
    if (!b->server_side) {
        set_status(status, rpc_s_wrong_kind_of_binding);
        return;
    }
    const caller_auth *who = b->caller.get();
    if (!who) {
        set_status(status, rpc_s_binding_has_no_auth);
        return;
    }
    // Comes first because it is the one step below that can fail; the other outputs are not filled
    // yet. The string is the caller's to release with rpc_string_free.
    if (server_princ_name) {
        *server_princ_name = dup_string(dce::rpc::server_princ_name());
        if (!*server_princ_name) {
            set_status(status, rpc_s_no_memory);
            return;
        }
    }
    // What privs points to depends on authz_svc: the principal's text for rpc_c_authz_name, a PAC
    // for rpc_c_authz_dce, and null for other values. Both belong to the caller_auth object, so
    // they must not be freed and are valid only as long as it lives.
    if (privs) {
        if (who->authz_svc == rpc_c_authz_name)
            *privs = const_cast<char *>(who->principal.c_str());
        else if (who->authz_svc == rpc_c_authz_dce)
            *privs = const_cast<sec_id_pac_t *>(&who->pac);
    }
    if (protect_level)
        *protect_level = who->protect_level;
    if (authn_svc)
        *authn_svc = who->authn_svc;
    if (authz_svc)
        *authz_svc = who->authz_svc;
    set_status(status, rpc_s_ok);
}

// Frees the handles and then the vector itself, which must have come from malloc. Null slots are
// skipped, so a handle can be kept by taking it out and nulling its slot first.
void rpc_binding_vector_free(rpc_binding_vector_p_t *vec, unsigned32 *status)
{
    if (vec && *vec) {
        for (unsigned32 i = 0; i < (*vec)->count; ++i)
            if ((*vec)->binding_h[i])
                rpc_binding_free(&(*vec)->binding_h[i], nullptr);
        std::free(*vec);
        *vec = nullptr;
    }
    set_status(status, rpc_s_ok);
}

} // extern "C"
