// The probe interface of the runtime's tests: its server operations and client calls.
#include "probe_if.h"

#include <dce/sec_login.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace probe {

namespace {

using dce::rpc::reader;
using dce::rpc::writer;

// Shared by every call the process serves, and atomic because calls can overlap. Nothing resets
// them, so a test that uses one server for several checks has to compare differences. running is
// the only one that s_counters does not report.
std::atomic<unsigned> holds{0}, running{0}, most{0}, echoes{0};

unsigned32 s_echo(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    std::string s;
    // The text has to fill the request exactly. The check comes before the count, so a malformed
    // request leaves echoes unchanged.
    if (!r.string(s, dce::rpc::max_body) || !r.at_end())
        return rpc_s_bad_pkt;
    echoes++;
    writer w(*call->out);
    w.string(s);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

unsigned32 s_hold(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    reader r(call->in, call->in_len);
    std::uint32_t ms;
    // 60000 is still accepted and 60001 is refused, which bounds how long one request can keep a
    // thread asleep.
    if (!r.u32(ms) || !r.at_end() || ms > 60000)
        return rpc_s_bad_pkt;
    unsigned now = ++running;
    unsigned seen = most.load();
    // Raises most to now without losing a higher value from another thread. A failed exchange
    // reloads seen: with now 3 and seen 2, if another call has just stored 4, seen becomes 4 and
    // the loop ends with 4 kept.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    --running;
    // Counted after the sleep, so holds tells how many have finished, not how many have started.
    holds++;
    return rpc_s_ok;
}

unsigned32 s_counters(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len)
        return rpc_s_bad_pkt;
    writer w(*call->out);
    // Three separate loads, not one snapshot, in the order get_counters reads them.
    w.u32(holds);
    w.u32(most);
    w.u32(echoes);
    return rpc_s_ok;
}

unsigned32 s_whoami(handle_t h, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    if (call->in_len)
        return rpc_s_bad_pkt;
    rpc_authz_handle_t privs = nullptr;
    unsigned_char_p_t server_princ = nullptr;
    unsigned32 level = 0, authn = 0, authz = 0, st = 0;
    // The status travels inside the reply instead of becoming the result of the call, so an
    // anonymous caller still gets a successful whoami that says why there is no name.
    rpc_binding_inq_auth_client(h, &privs, &server_princ, &level, &authn, &authz, &st);
    std::string who;
    // authz decides what privs points to: a C string for the name service, a sec_id_pac_t for the
    // DCE one. Casting without this check would misread the memory.
    if (st == rpc_s_ok && privs && authz == rpc_c_authz_name)
        who = static_cast<const char *>(privs);
    if (st == rpc_s_ok && privs && authz == rpc_c_authz_dce) {
        auto *pac = static_cast<const sec_id_pac_t *>(privs);
        who = std::string(reinterpret_cast<char *>(pac->realm.name)) + " " +
              reinterpret_cast<char *>(pac->principal.name) + " " + reinterpret_cast<char *>(pac->group.name);
    }
    writer w(*call->out);
    w.u32(st);
    w.string(who);
    w.string(server_princ ? reinterpret_cast<char *>(server_princ) : "");
    w.u32(level);
    w.u32(authn);
    w.u32(authz);
    unsigned32 ignored;
    // Freed only after the writer has taken the text from it.
    if (server_princ)
        rpc_string_free(&server_princ, &ignored);
    return w.ok() ? rpc_s_ok : rpc_s_call_faulted;
}

// The position is the operation number: the client functions below pass 0 to 3 in this order, and
// opcount in make must equal the length.
const rpc_ss_server_op_t ops[] = {s_echo, s_hold, s_counters, s_whoami};

rpc_if_rep_t make(unsigned16 major, unsigned16 minor, bool server)
{
    rpc_if_rep_t i{};
    i.ifspec_vers = 1;
    i.opcount = 4;
    // Minor version in the high half, major in the low: 1.2 becomes 0x00020001.
    i.vers = static_cast<unsigned32>(minor) << 16 | major;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>("6e1c2f3a-4b5d-4e6f-8a9b-0c1d2e3f4a5b"), &i.id, &st);
    i.name = "probe";
    i.server_ops = server ? ops : nullptr;
    return i;
}

} // namespace

rpc_if_rep_t ifspec_v1_2 = make(1, 2, true);

rpc_if_rep_t client_ifspec(unsigned16 major, unsigned16 minor) { return make(major, minor, false); }

unsigned32 echo(handle_t h, const rpc_if_rep_t &ifs, const std::string &in, std::string &out)
{
    std::vector<std::uint8_t> req, rep;
    writer w(req);
    w.string(in);
    if (!w.ok())
        return rpc_s_in_args_too_big;
    unsigned32 st;
    rpc_ss_call(h, const_cast<rpc_if_rep_t *>(&ifs), 0, req, rep, "probe_echo", &st);
    if (st != rpc_s_ok)
        return st;
    reader r(rep.data(), rep.size());
    return r.string(out, dce::rpc::max_body) && r.at_end() ? rpc_s_ok : rpc_s_bad_pkt;
}

unsigned32 hold(handle_t h, const rpc_if_rep_t &ifs, unsigned ms)
{
    std::vector<std::uint8_t> req, rep;
    writer(req).u32(ms);
    unsigned32 st;
    rpc_ss_call(h, const_cast<rpc_if_rep_t *>(&ifs), 1, req, rep, "probe_hold", &st);
    return st != rpc_s_ok ? st : rep.empty() ? rpc_s_ok : rpc_s_bad_pkt;
}

unsigned32 get_counters(handle_t h, const rpc_if_rep_t &ifs, counters &c)
{
    std::vector<std::uint8_t> rep;
    unsigned32 st;
    rpc_ss_call(h, const_cast<rpc_if_rep_t *>(&ifs), 2, {}, rep, nullptr, &st);
    if (st != rpc_s_ok)
        return st;
    reader r(rep.data(), rep.size());
    std::uint32_t a, b, e;
    // Read into locals first, so c keeps its old values when the reply is malformed.
    if (!r.u32(a) || !r.u32(b) || !r.u32(e) || !r.at_end())
        return rpc_s_bad_pkt;
    c = {a, b, e};
    return rpc_s_ok;
}

unsigned32 whoami(handle_t h, const rpc_if_rep_t &ifs, caller &c)
{
    std::vector<std::uint8_t> rep;
    unsigned32 st;
    rpc_ss_call(h, const_cast<rpc_if_rep_t *>(&ifs), 3, {}, rep, nullptr, &st);
    if (st != rpc_s_ok)
        return st;
    reader r(rep.data(), rep.size());
    std::uint32_t status, level, authn, authz;
    // The strings go straight into c, so its contents count only when rpc_s_ok is returned. That
    // result covers the call itself; c.status carries what the server's inquiry said.
    if (!r.u32(status) || !r.string(c.principal, 2048) || !r.string(c.server_princ, 2048) || !r.u32(level) ||
        !r.u32(authn) || !r.u32(authz) || !r.at_end())
        return rpc_s_bad_pkt;
    c.status = status;
    c.protect_level = level;
    c.authn_svc = authn;
    c.authz_svc = authz;
    return rpc_s_ok;
}

} // namespace probe
