// Authenticated calls: the server learns who calls from a login the caller proves, and
// refuses a login whose credentials are forged or gone.
#include "../sec/login_fixture.h"
#include "probe_client.h"

#include "rpc/auth.h"

#include <dce/rpc.h>

#include <fstream>
#include <iterator>

namespace {

using logintest::login;

// The parameter is the transport name handed to start_server, so the same test body covers
// datagram and connection calls.
class AuthCalls : public logintest::LoginCell, public ::testing::WithParamInterface<const char *> {};

// Returns the status of the local call only. rpc_s_ok does not mean the login is good: an
// unvalidated one is accepted here and refused when a call is made.
unsigned32 set_auth(rpc_binding_handle_t b, sec_login_handle_t who, unsigned32 authz = rpc_c_authz_name,
                    unsigned32 level = rpc_c_protect_level_default, unsigned32 authn = rpc_c_authn_default)
{
    unsigned32 st;
    rpc_binding_set_auth_info(b, uc("probe/server"), level, authn, who, authz, &st);
    return st;
}

TEST_P(AuthCalls, TheServerSeesTheCallersPrincipalOrNone)
{
    sec_login_handle_t alice = login("alice", "wonderland");
    ASSERT_TRUE(alice);
    auto srv = start_server(GetParam(), 4);
    ASSERT_EQ(srv.bindings.size(), 1u);

    // A binding without authentication can still call. The refusal to name anyone shows up in
    // c.status, not in the result of whoami.
    binding_guard anon{bind_to(srv.bindings[0])};
    probe::caller c;
    ASSERT_EQ(probe::whoami(anon.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.status, rpc_s_binding_has_no_auth);
    EXPECT_EQ(c.principal, "");

    // A second binding to the same address, since authentication belongs to the binding and not to
    // the server's address.
    binding_guard named{bind_to(srv.bindings[0])};
    ASSERT_EQ(set_auth(named.b, alice), rpc_s_ok);
    ASSERT_EQ(probe::whoami(named.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.status, rpc_s_ok);
    EXPECT_EQ(c.principal, "/.../test.cell/alice");
    EXPECT_EQ(c.server_princ, "probe/server");
    EXPECT_EQ(c.protect_level, static_cast<unsigned32>(rpc_c_protect_level_pkt_integ)); // the default resolved
    EXPECT_EQ(c.authn_svc, static_cast<unsigned32>(rpc_c_authn_dce_secret));
    EXPECT_EQ(c.authz_svc, static_cast<unsigned32>(rpc_c_authz_name));
    std::string out;
    // The login travels in front of the arguments, so this shows that the server removes it before
    // the operation reads its text.
    EXPECT_EQ(probe::echo(named.b, client_if, "with a login in front", out), rpc_s_ok);
    EXPECT_EQ(out, "with a login in front");

    // privilege attributes, and the process's current context when none is named
    binding_guard pac{bind_to(srv.bindings[0])};
    error_status_t st;
    // Makes alice the process's current context, which is what the null login handle in the next
    // set_auth stands for.
    sec_login_set_context(alice, &st);
    ASSERT_EQ(st, error_status_ok);
    ASSERT_EQ(set_auth(pac.b, nullptr, rpc_c_authz_dce, rpc_c_protect_level_pkt_privacy), rpc_s_ok);
    ASSERT_EQ(probe::whoami(pac.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.status, rpc_s_ok);
    // s_whoami joins realm, principal and group with blanks, unlike the single path that name
    // authorization gives above.
    EXPECT_EQ(c.principal, "/.../test.cell alice staff");
    EXPECT_EQ(c.protect_level, static_cast<unsigned32>(rpc_c_protect_level_pkt_privacy));

    // authentication switched off again: anonymous
    ASSERT_EQ(set_auth(named.b, alice, rpc_c_authz_name, rpc_c_protect_level_default, rpc_c_authn_none), rpc_s_ok);
    // The same binding named alice a moment ago, so this shows that the setting is replaced and
    // nothing of the earlier login is still sent.
    ASSERT_EQ(probe::whoami(named.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.status, rpc_s_binding_has_no_auth);
    sec_login_purge_context(&alice, &st);
}

INSTANTIATE_TEST_SUITE_P(Transports, AuthCalls, ::testing::Values("udp", "tcp"));

class AuthRefused : public logintest::LoginCell {};

TEST_F(AuthRefused, ForgedPurgedOrUnvalidatedLoginsAreRefused)
{
    auto srv = start_server("udp", 4);
    sec_login_handle_t alice = login("alice", "wonderland");
    ASSERT_TRUE(alice);
    auto [cred, gen] = logintest::exported(alice);

    // requests made by hand: the login text a client would send, or a forgery of it
    raw_udp raw(srv.bindings[0]);
    std::uint32_t seq = 1;
    // Builds an authenticated whoami request by hand: three u32 values, the length of the login
    // text, then the text. No arguments follow because operation 3 takes none. The result is the
    // packet type and status of the answer, or -1 as the type when none arrives.
    auto send_as = [&](const std::string &login_text, unsigned32 authn = rpc_c_authn_dce_secret) {
        std::vector<std::uint8_t> body, packet;
        dce::rpc::writer w(body);
        w.u32(authn);
        w.u32(rpc_c_authz_name);
        w.u32(rpc_c_protect_level_pkt_integ);
        w.u32(static_cast<std::uint32_t>(login_text.size()));
        body.insert(body.end(), login_text.begin(), login_text.end());
        auto h = request_header(3, seq++);
        h.flags = dce::rpc::flag_auth;
        dce::rpc::encode_packet(h, body.data(), body.size(), packet);
        raw.send(packet);
        dce::rpc::header r;
        if (!raw.receive(r))
            return std::pair<int, unsigned32>(-1, 0);
        return std::pair<int, unsigned32>(r.type, r.status);
    };
    // Two texts, each closed by a NUL. Appending the char '\0' adds a real octet, where a NUL
    // inside a literal would end it.
    std::string genuine = cred + '\0' + gen + '\0';
    EXPECT_EQ(send_as(genuine).first, dce::rpc::pkt_response);

    std::string other_gen = gen;
    // Changes one character and keeps the length: a leading '0' becomes '1', anything else becomes
    // '0', so the result differs from gen whatever it was.
    other_gen[0] = other_gen[0] == '0' ? '1' : '0';
    // Well-formed blocks with a wrong reference expect sec_login_s_context_invalid, while blocks
    // that are wrong in themselves expect rpc_s_bad_pkt. The std::string(1, '\0') is needed
    // because adding a char to a literal would only move a pointer.
    struct {
        std::string login;
        unsigned32 authn;
        unsigned32 status;
    } forged[] = {
        {cred + '\0' + other_gen + '\0', rpc_c_authn_dce_secret, sec_login_s_context_invalid},
        {"FILE:/etc/passwd" + std::string(1, '\0') + gen + '\0', rpc_c_authn_dce_secret, sec_login_s_context_invalid},
        {cred + '\0', rpc_c_authn_dce_secret, sec_login_s_context_invalid},
        {genuine, 7, rpc_s_bad_pkt},                // no such authentication service
        {genuine, rpc_c_authn_none, rpc_s_bad_pkt}, // a block that claims none
        {"", rpc_c_authn_dce_secret, rpc_s_bad_pkt},
    };
    for (const auto &f : forged) {
        auto [type, status] = send_as(f.login, f.authn);
        EXPECT_EQ(type, dce::rpc::pkt_reject) << f.login;
        EXPECT_EQ(status, f.status) << f.login;
    }

    // the files rewritten by whoever holds them: the genuine reference names nobody
    const std::string file = cred.substr(5);
    std::string original;
    {
        std::ifstream in(file);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    // rfind at position 0 is a starts-with test. The rewrite below depends on the name being the
    // first line.
    ASSERT_EQ(original.rfind("alice\n", 0), 0u);
    // "carol" is as long as "alice", so everything from offset 5 on stays as it was. The temporary
    // stream closes at the end of the statement, so the file is complete before the next request.
    std::ofstream(file, std::ios::trunc) << "carol" << original.substr(5);
    EXPECT_EQ(send_as(genuine), std::make_pair(static_cast<int>(dce::rpc::pkt_reject), sec_login_s_context_invalid));
    std::ofstream(file, std::ios::trunc) << original;
    // Accepted again once the content is restored, so the refusal came from the content and did
    // not stick.
    EXPECT_EQ(send_as(genuine).first, dce::rpc::pkt_response);

    // a login purged elsewhere no longer speaks for anyone, at the server or the client
    sec_login_handle_t copy = nullptr;
    error_status_t st;
    std::vector<idl_byte> buf(genuine.begin(), genuine.end());
    // A second handle to the same login, which remains to be released after alice has been purged.
    sec_login_import_context(static_cast<unsigned32>(buf.size()), buf.data(), &copy, &st);
    ASSERT_EQ(st, error_status_ok);
    binding_guard g{bind_to(srv.bindings[0])};
    ASSERT_EQ(set_auth(g.b, copy), rpc_s_ok);
    probe::caller c;
    // Has to succeed before the purge, or the later refusal on this binding would prove nothing.
    ASSERT_EQ(probe::whoami(g.b, client_if, c), rpc_s_ok);
    sec_login_purge_context(&alice, &st);
    auto [type, status] = send_as(genuine);
    EXPECT_EQ(type, dce::rpc::pkt_reject);
    EXPECT_EQ(status, sec_login_s_context_invalid);
    EXPECT_EQ(probe::whoami(g.b, client_if, c), sec_login_s_context_invalid);
    sec_login_release_context(&copy, &st);

    // a context never validated, services the runtime does not know, no current context
    sec_login_handle_t fresh = nullptr;
    sec_login_setup_identity(uc("bob"), sec_login_no_flags, &fresh, &st);
    ASSERT_EQ(st, error_status_ok);
    binding_guard u{bind_to(srv.bindings[0])};
    // Setting an unvalidated login succeeds; the call after it is what fails. An unknown service
    // or level, in contrast, is refused at once by set_auth.
    ASSERT_EQ(set_auth(u.b, fresh), rpc_s_ok);
    EXPECT_EQ(probe::whoami(u.b, client_if, c), sec_login_s_not_validated);
    EXPECT_EQ(set_auth(u.b, fresh, rpc_c_authz_name, rpc_c_protect_level_default, 9), rpc_s_unknown_authn_service);
    EXPECT_EQ(set_auth(u.b, fresh, rpc_c_authz_name, 7), rpc_s_unsupported_authn_level);
    // The null handle is accepted too, although this test sets no current context. The lack of one
    // is reported only by the call.
    ASSERT_EQ(set_auth(u.b, nullptr), rpc_s_ok);
    EXPECT_EQ(probe::whoami(u.b, client_if, c), sec_login_s_no_current_context);
    sec_login_release_context(&fresh, &st);

    // only a server call names a caller
    unsigned32 s2;
    rpc_authz_handle_t privs;
    // u.b is a client's binding, while s_whoami passes the handle its call arrived with.
    rpc_binding_inq_auth_client(u.b, &privs, nullptr, nullptr, nullptr, nullptr, &s2);
    EXPECT_EQ(s2, rpc_s_wrong_kind_of_binding);
}

} // namespace
