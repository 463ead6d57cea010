// Internals of the RPC runtime shared by its source files.
#pragma once

#include <dce/rpc.h>
#include <dce/rpc_stub.h>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace dce::rpc {
struct caller_auth;
}

struct rpc_binding_rep_s {
    static constexpr std::uint32_t live = 0x52424e44;
    std::uint32_t magic = live;
    uuid_t object{};
    std::string protseq;
    std::string netaddr;
    std::string endpoint;
    std::string options;
    unsigned com_timeout = rpc_c_binding_default_timeout;
    bool has_auth = false;
    std::string server_princ;
    unsigned protect_level = 0, authn_svc = 0, authz_svc = 0;
    rpc_auth_identity_handle_t identity = nullptr;       // the login to prove; null: the current one
    bool server_side = false;                            // handed to a manager: names the caller
    std::shared_ptr<const dce::rpc::caller_auth> caller; // server side: who proved a login
    bool has_server_user = false;                        // requests carry a secret only this user's server may take
    unsigned32 server_user = 0;
};

namespace dce::rpc {

inline void set_status(unsigned32 *status, unsigned32 v)
{
    if (status)
        *status = v;
}

inline bool valid(const rpc_binding_rep_s *b) { return b && b->magic == rpc_binding_rep_s::live; }

enum class transport { udp, tcp };

// "ncadg_ip_udp" or "ncacn_ip_tcp"; false for anything else.
bool protseq_transport(const std::string &protseq, transport &t);
// The protocol sequences offered after RPC_SUPPORTED_PROTSEQS, in order.
std::vector<std::string> offered_protseqs();
bool known_protseq_syntax(const std::string &protseq);

// The address this host's servers listen on and its bindings name: DCEHOST_HOST_ADDRESS
// (an IPv4 address; a host of a sandboxed cell of several hosts), else 127.0.0.1.
std::string host_address();
// Whether a binding's address names this host: empty, a loopback address, or the host's
// own address; every address on a host without an address of its own (a cell of one).
bool is_own_host(const std::string &netaddr);

// Fills sa from a binding's address (empty: the host's own) and endpoint; false when
// either is not usable.
bool to_sockaddr(const std::string &netaddr, const std::string &endpoint, sockaddr_in &sa);

// Forks of this process so far, counted in the child: a child sees at no cost that the
// sockets it inherited are not its own.
unsigned fork_count();

// Process-wide RPC statistics.
struct stats {
    std::atomic<unsigned32> calls_in{0}, calls_out{0}, pkts_in{0}, pkts_out{0};
};
stats &process_stats();

// Communications time-out of a binding in milliseconds; 0 for no limit.
long com_timeout_ms(unsigned level);

// The management interface every server answers.
rpc_if_handle_t mgmt_ifspec();
enum mgmt_op : unsigned32 { mgmt_is_listening = 0, mgmt_inq_stats = 1, mgmt_inq_princ_name = 2, mgmt_op_count = 3 };

// Server state the management operations read.
bool server_is_listening();
std::string server_princ_name();

// Endpoint lookup for a binding without endpoint: first match of interface (exact
// major, minor at least the asked one) and object; rpc_s_ok or ept_s_not_registered.
unsigned32 resolve_endpoint(rpc_binding_rep_s &b, const rpc_if_rep_t &ifs);

// Copies s into malloc'ed memory (rpc_string_free releases it); null when out of memory.
unsigned_char_p_t dup_string(const std::string &s);

// Version words of an interface record.
inline unsigned16 if_major(const rpc_if_rep_t &i) { return static_cast<unsigned16>(i.vers & 0xffff); }
inline unsigned16 if_minor(const rpc_if_rep_t &i) { return static_cast<unsigned16>(i.vers >> 16); }

} // namespace dce::rpc
