// The CDS control interfaces: DNScpServer served by cdsd, DNScpClerk by the advertiser
// on the clerk's behalf. Each show command answers from the cell store's control
// records (cell/control.h).
#include "control_values.h"
#include "services.h"

#include <dce/dnscp.h>

#include <algorithm>
#include <iterator>

namespace {

using daemon_standin::control_map;

// The counters a clearinghouse shows, and those of a cached clearinghouse.
const long long clearinghouse_codes[] = {11, 12, 13, 14, 15, 16, 17, 18, 20, 21};
// scope_attrs sends these first and in this order, whether or not the store holds a record for
// them.
const long long cached_codes[] = {10, 13, 14};

// The high half goes in the first word: 0x100000002 is sent as 1, then 2. The skew case in
// show_server shifts its value by 32 to land in that first word.
dnscp::attr counter64(std::uint32_t code, unsigned long long v)
{
    dnscp::attr a{};
    a.code = code;
    a.type = dnscp::vt_counter64;
    a.number[0] = static_cast<std::uint32_t>(v >> 32);
    a.number[1] = static_cast<std::uint32_t>(v);
    return a;
}

// Keeps only the low 32 bits, in the first word; the second stays zero.
dnscp::attr number(std::uint32_t code, unsigned long long v)
{
    dnscp::attr a{};
    a.code = code;
    a.type = dnscp::vt_number;
    a.number[0] = static_cast<std::uint32_t>(v);
    return a;
}

dnscp::attr time_attr(std::uint32_t code, const utc_t &t)
{
    dnscp::attr a{};
    a.code = code;
    a.type = dnscp::vt_time;
    a.time = t;
    return a;
}

// Clearinghouses (or cached clearinghouses): the scopes other than "-", in name order.
std::vector<std::string> scopes(const control_map &m)
{
    // Relies on the map keeping the records of one scope next to each other: only the last name
    // added is compared, so a scope that came up again later would be listed twice.
    std::vector<std::string> out;
    for (const auto &kv : m)
        if (kv.first.first != "-" && (out.empty() || out.back() != kv.first.first))
            out.push_back(kv.first.first);
    return out;
}

// Every counter the scope shows: the usual ones, and any other the store holds.
std::vector<dnscp::attr> scope_attrs(const control_map &m, const std::string &scope, const long long *codes,
                                     std::size_t n, bool wide)
{
    std::vector<dnscp::attr> out;
    // Starting from the usual codes keeps them in front and stops a stored record for one of them
    // from adding it a second time; other stored codes follow in map order.
    std::vector<long long> seen(codes, codes + n);
    for (const auto &kv : m)
        if (kv.first.first == scope && std::find(seen.begin(), seen.end(), kv.first.second) == seen.end())
            seen.push_back(kv.first.second);
    for (long long code : seen) {
        auto c = static_cast<std::uint32_t>(code);
        // The up time is sent as a time only for cached clearinghouses; with wide set, the same
        // code would go out as a 64-bit counter.
        if (!wide && code == dnscp::attr_cached_up_time)
            out.push_back(time_attr(c, daemon_standin::control_time(m, scope, code)));
        else
            out.push_back(wide ? counter64(c, daemon_standin::control_counter(m, scope, code))
                               : number(c, daemon_standin::control_counter(m, scope, code)));
    }
    return out;
}

// Works in place: b arrives as the request and leaves as the reply, and the returned status is
// stored in it by serve.
unsigned32 show_server(dnscp::call_body &b, const control_map &m)
{
    switch (b.command) {
    case dnscp::show_server: {
        if (!b.has_attr)
            return CDS_BADVALUE;
        // Copied because b.request is replaced by the answer, which must carry the same code.
        std::uint32_t code = b.request.code;
        if (code == dnscp::attr_clearinghouses) {
            if (!b.has_list)
                return CDS_BADVALUE;
            // The caller's list is reused for the answer, so whatever it held is dropped first.
            b.list.clear();
            for (const auto &name : scopes(m))
                b.list.push_back({name, {}});
            // The names travel in the list and their count in the attribute: two clearinghouses
            // give the number 2.
            b.request = number(code, b.list.size());
        } else if (code == dnscp::attr_creation_time) {
            b.request = time_attr(code, daemon_standin::control_time(m, "-", code));
        } else if (code == dnscp::attr_max_skew) {
            // 100 ns units in the first word (at most 429 seconds are stored)
            b.request = counter64(code, daemon_standin::control_counter(m, "-", code) * 10000000ULL << 32);
        } else {
            b.request = counter64(code, daemon_standin::control_counter(m, "-", code));
        }
        return CDS_SUCCESS;
    }
    case dnscp::show_clearinghouse: {
        // Exactly one name per call, as the attributes are written into that same entry.
        if (!b.has_list || b.list.size() != 1)
            return CDS_BADVALUE;
        auto names = scopes(m);
        std::string name = b.list[0].name;
        // scopes leaves out "-", so asking for that name ends here instead of showing the server's
        // own counters.
        if (std::find(names.begin(), names.end(), name) == names.end())
            return CDS_UNKNOWNENTRY;
        b.list[0].attrs = scope_attrs(m, name, clearinghouse_codes, std::size(clearinghouse_codes), true);
        return CDS_SUCCESS;
    }
    default:
        return CDS_ERROR;
    }
}

// The clerk's counterpart of show_server, answering with 32-bit numbers instead of 64-bit
// counters.
unsigned32 show_clerk(dnscp::call_body &b, const control_map &m)
{
    switch (b.command) {
    case dnscp::show_clerk:
        if (!b.has_attr)
            return CDS_BADVALUE;
        // The clerk's creation time is looked up under code 0, whereas the server's is under the
        // attribute's own code. The right side is worked out in full before b.request is
        // overwritten.
        b.request = b.request.code == dnscp::attr_creation_time
                        ? time_attr(b.request.code, daemon_standin::control_time(m, "-", 0))
                        : number(b.request.code, daemon_standin::control_counter(m, "-", b.request.code));
        return CDS_SUCCESS;
    case dnscp::show_cached_clearinghouses:
        if (!b.has_list)
            return CDS_BADVALUE;
        b.list.clear();
        for (const auto &name : scopes(m))
            b.list.push_back({name, scope_attrs(m, name, cached_codes, std::size(cached_codes), false)});
        return CDS_SUCCESS;
    default:
        return CDS_ERROR;
    }
}

// One body for both interfaces, with the show function chosen at compile time. A request that
// cannot be decoded fails the call itself; later refusals travel as a CDS status inside a normal
// reply.
template <unsigned32 (*Show)(dnscp::call_body &, const control_map &)>
unsigned32 serve(const char *daemon, rpc_ss_call_s *call)
{
    dnscp::call_body b;
    dce::rpc::reader r(call->in, call->in_len);
    if (!dnscp::get_request(r, b))
        return rpc_s_bad_pkt;
    control_map m;
    // When the records cannot be read, Show is not run and the reply carries the body as it was
    // decoded.
    b.status = daemon_standin::read_controls(daemon, m) ? Show(b, m) : CDS_NOCOMMUNICATION;
    dce::rpc::writer w(*call->out);
    dnscp::put_reply(w, b);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

unsigned32 server_op(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return serve<show_server>("cdsd", call); }

// Reads the records kept under cdsclerk, although the interface is registered for cdsadv.
unsigned32 clerk_op(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t) { return serve<show_clerk>("cdsclerk", call); }

// Each interface has a single operation; the command inside the request selects the case.
const rpc_ss_server_op_t server_ops[] = {server_op};
const rpc_ss_server_op_t clerk_ops[] = {clerk_op};
// Defined ahead of the registrars that take their addresses, because statics in one file are
// initialised in order of definition.
rpc_if_rep_t server_if = dnscp::server_interface(server_ops, nullptr);
rpc_if_rep_t clerk_if = dnscp::clerk_interface(clerk_ops, nullptr);

daemon_standin::service_registrar server{"cdsd", &server_if, nullptr};
daemon_standin::service_registrar clerk{"cdsadv", &clerk_if, nullptr};

} // namespace
