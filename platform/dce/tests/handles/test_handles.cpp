// Handle accounting: every kind of handle counts up when opened and down when closed,
// and a failed open leaves nothing behind.
#include "../sec/login_fixture.h"

#include <dce/cds.h>
#include <dce/dce_handles.h>
#include <dce/rpc.h>
#include <dce/sec_rgy.h>

namespace {

using logintest::uc;

dce_handle_counts_t counts()
{
    dce_handle_counts_t c;
    dce_handle_counts(&c);
    return c;
}

// Compares field by field, as the C struct has no comparison of its own. A counter added to the
// struct must be added here too, or a leak of that kind would pass the final check.
bool operator==(const dce_handle_counts_t &a, const dce_handle_counts_t &b)
{
    return a.registry_sites == b.registry_sites && a.ns_contexts == b.ns_contexts && a.bindings == b.bindings &&
           a.clerk_handles == b.clerk_handles && a.login_contexts == b.login_contexts;
}

class Handles : public logintest::LoginCell {};

TEST_F(Handles, EachKindIsCountedFromOpenToClose)
{
    // The directory gives the name service inquiry below an entry that exists.
    ASSERT_EQ(logintest::cell_tool({"add", "nsdir", "/.:/srv"}), 0);
    // Every later check is a difference from this snapshot, so handles already open at this point
    // do not matter.
    const dce_handle_counts_t start = counts();
    error_status_t st;

    sec_rgy_handle_t site = nullptr;
    sec_rgy_site_open(nullptr, &site, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(counts().registry_sites, start.registry_sites + 1);
    sec_rgy_handle_t missing = nullptr;
    sec_rgy_site_open(uc("/.../no.such.cell"), &missing, &st);
    EXPECT_NE(st, error_status_ok);
    // Still one more than at the start: the first site is open, and the failed open added nothing.
    EXPECT_EQ(counts().registry_sites, start.registry_sites + 1);

    rpc_ns_handle_t ns = nullptr;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, uc("/.:/srv"), &ns, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_ns_handle_t none = nullptr;
    rpc_ns_entry_object_inq_begin(rpc_c_ns_syntax_dce, uc("/.:/nothing/here"), &none, &st);
    EXPECT_NE(st, rpc_s_ok);
    EXPECT_EQ(counts().ns_contexts, start.ns_contexts + 1);

    rpc_binding_handle_t b = nullptr, copy = nullptr, bad = nullptr;
    rpc_binding_from_string_binding(uc("ncadg_ip_udp:127.0.0.1[2001]"), &b, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_copy(b, &copy, &st);
    // Port 99999 is above 65535, the highest a UDP port can be, so no binding is made.
    rpc_binding_from_string_binding(uc("ncadg_ip_udp:127.0.0.1[99999]"), &bad, &st);
    EXPECT_NE(st, rpc_s_ok);
    rpc_server_use_protseq(uc("ncadg_ip_udp"), 0, &st);
    rpc_binding_vector_p_t vec = nullptr;
    rpc_server_inq_bindings(&vec, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // b and copy make 2, and each binding in the vector counts as well: with two in it the total
    // is start + 4. The refused one adds none.
    EXPECT_EQ(counts().bindings, start.bindings + 2 + vec->count);

    cds_handle_t clerk = cdsGetHandle();
    ASSERT_TRUE(clerk);
    EXPECT_EQ(counts().clerk_handles, start.clerk_handles + 1);

    // a login context, and the copy the runtime keeps of it as the process's default
    sec_login_handle_t lc = logintest::login("alice", "wonderland");
    ASSERT_TRUE(lc);
    EXPECT_EQ(counts().login_contexts, start.login_contexts + 1);
    sec_login_set_context(lc, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(counts().login_contexts, start.login_contexts + 2);
    sec_login_handle_t current = nullptr;
    sec_login_get_current_context(&current, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(counts().login_contexts, start.login_contexts + 3);
    sec_login_release_context(&current, &st);
    // Three contexts were counted: lc, the default and current. The release dropped current, and
    // the purge must drop the other two to get back to the start.
    sec_login_purge_context(&lc, &st); // forgets the default it backs too
    EXPECT_EQ(counts().login_contexts, start.login_contexts);

    // Only successful opens are closed. missing, none and bad came from failed calls and hold
    // nothing to free.
    sec_rgy_site_close(site, &st);
    rpc_ns_entry_object_inq_done(&ns, &st);
    rpc_binding_free(&b, &st);
    rpc_binding_free(&copy, &st);
    // Frees the bindings in the vector along with it, which takes vec->count off the total.
    rpc_binding_vector_free(&vec, &st);
    cdsFreeHandle(clerk);
    // EXPECT_TRUE, because gtest's own templates would not find an operator== declared in this
    // unnamed namespace.
    EXPECT_TRUE(counts() == start);
}

} // namespace
