// A server keeps the login rows of its callers between calls; a row changed by another
// process is seen by the server's very next call.
#include "../sec/login_fixture.h"
#include "../sec/login_rows.h"
#include "probe_client.h"

namespace {

using logintest::login;

class AuthRows : public logintest::LoginCell {};

TEST_F(AuthRows, AServerSeesARowChangedElsewhereAtTheNextCall)
{
    auto srv = start_server("udp", 4);
    ASSERT_EQ(srv.bindings.size(), 1u);
    for (const char *change :
         {"DELETE FROM login", "UPDATE login SET proof=printf('%064x', 7)", "UPDATE login SET principal='bob'"}) {
        SCOPED_TRACE(change);
        sec_login_handle_t alice = login("alice", "wonderland");
        ASSERT_NE(alice, nullptr);
        error_status_t st;
        unsigned32 pag = sec_login_inq_pag(alice, &st);
        binding_guard g{bind_to(srv.bindings[0])};
        unsigned32 s;
        rpc_binding_set_auth_info(g.b, uc("probe/server"), rpc_c_protect_level_default, rpc_c_authn_default, alice,
                                  rpc_c_authz_name, &s);
        ASSERT_EQ(s, rpc_s_ok);
        probe::caller c;
        for (int i = 0; i < 2; ++i) { // the second call finds the row the server kept
            ASSERT_EQ(probe::whoami(g.b, client_if, c), rpc_s_ok);
            EXPECT_EQ(c.principal, "/.../test.cell/alice");
        }
        logintest::in_other_process([&](cell::Store &store) {
            logintest::sql(store, std::string(change) + " WHERE pag=" + std::to_string(pag));
        });
        EXPECT_EQ(probe::whoami(g.b, client_if, c), sec_login_s_context_invalid);
        sec_login_purge_context(&alice, &st);
    }
}

} // namespace
