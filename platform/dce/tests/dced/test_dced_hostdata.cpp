// Host data entries read through the stand-in dced: the entry's access list admits or
// refuses the caller, whose identity dced takes from the login context it imports.
#include "dced_test.h"

#include "dced/wire.h"

#include <dce/sec_login.h>

using namespace dced_test;

namespace {

sec_login_handle_t login(const char *who, const char *password)
{
    sec_login_handle_t lc = nullptr;
    error_status_t st;
    sec_login_setup_identity(uc(who), sec_login_no_flags, &lc, &st);
    EXPECT_EQ(st, error_status_ok) << who;
    sec_passwd_rec_t pw{};
    pw.key.key_type = sec_passwd_plain;
    pw.key.tagged_union.plain = uc(password);
    boolean32 reset;
    sec_login_auth_src_t src;
    sec_login_validate_identity(lc, &pw, &reset, &src, &st);
    EXPECT_EQ(st, error_status_ok) << who;
    return lc;
}

// reads the entry as text through a hostdata binding acting for lc (null: no login)
error_status_t read_entry(const char *uuid, sec_login_handle_t lc, std::vector<std::string> *lines = nullptr)
{
    binding b("hostdata");
    EXPECT_EQ(b.status, error_status_ok);
    error_status_t st;
    if (lc) {
        dced_binding_set_auth_info(b.h, 5 /* packet integrity */, rpc_c_authn_default,
                                   static_cast<rpc_auth_identity_handle_t>(lc), rpc_c_authz_dce, &st);
        EXPECT_EQ(st, error_status_ok);
    }
    uuid_t entry = to_uuid(uuid);
    dced_string_list_t *data = nullptr;
    dced_hostdata_read(b.h, &entry, &dced_g_uuid_fileattr, &data, &st);
    EXPECT_EQ(data != nullptr, st == error_status_ok) << uuid;
    if (data) {
        for (unsigned32 i = 0; lines && i < data->count; ++i)
            lines->emplace_back(reinterpret_cast<char *>(data->list[i]));
        error_status_t ignored;
        dced_objects_release(b.h, 1, data, &ignored);
    }
    return st;
}

const char *staff_only = "11111111-2222-4333-8444-555555555501";
const char *alice_only = "11111111-2222-4333-8444-555555555502";
const char *logged_in = "11111111-2222-4333-8444-555555555503";
const char *open_entry = "11111111-2222-4333-8444-555555555504";
const char *nobody = "11111111-2222-4333-8444-555555555505";
const char *blob = "11111111-2222-4333-8444-555555555506";
const char *missing = "11111111-2222-4333-8444-5555555555ff";

TEST(DcedHostdata, AccessListsDecideOnTheCallersLogin)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    unsetenv("KRB5CCNAME"); // no login inherited from whoever runs the test
    auto dced = start_dced();
    sec_login_handle_t alice = login("alice", "wonderland"), bob = login("bob", "builder");

    std::vector<std::string> lines;
    EXPECT_EQ(read_entry(staff_only, alice, &lines), error_status_ok);
    EXPECT_EQ(lines, (std::vector<std::string>{"line one", "line two"}));

    struct {
        const char *entry;
        sec_login_handle_t who;
        error_status_t status;
    } cases[] = {
        {staff_only, bob, sec_acl_not_authorized}, // not a member of staff
        {staff_only, nullptr, sec_acl_not_authorized},
        {alice_only, alice, error_status_ok},
        {alice_only, bob, sec_acl_not_authorized},
        {logged_in, bob, error_status_ok},
        {logged_in, nullptr, sec_acl_not_authorized}, // any_other wants a login
        {open_entry, nullptr, error_status_ok},
        {open_entry, bob, error_status_ok},
        {nobody, alice, sec_acl_not_authorized},
        {blob, bob, dced_s_attr_type_mismatch},  // admitted, but no text
        {blob, nullptr, sec_acl_not_authorized}, // refused before its kind shows
        {missing, alice, dced_s_not_found},
    };
    for (auto &c : cases)
        EXPECT_EQ(read_entry(c.entry, c.who), c.status) << c.entry << " as "
                                                        << (c.who == alice ? "alice"
                                                            : c.who == bob ? "bob"
                                                                           : "nobody");

    // a binding authenticated without a context acts for the process's current login
    error_status_t st;
    {
        binding b("hostdata");
        dced_binding_set_auth_info(b.h, 5, rpc_c_authn_default, nullptr, rpc_c_authz_dce, &st);
        ASSERT_EQ(st, error_status_ok);
        uuid_t entry = to_uuid(alice_only);
        dced_string_list_t *data = nullptr;
        dced_hostdata_read(b.h, &entry, &dced_g_uuid_fileattr, &data, &st);
        EXPECT_EQ(st, sec_login_s_no_current_context);
        sec_login_set_context(alice, &st);
        ASSERT_EQ(st, error_status_ok);
        dced_hostdata_read(b.h, &entry, &dced_g_uuid_fileattr, &data, &st);
        EXPECT_EQ(st, error_status_ok);
        dced_objects_release(b.h, 1, data, &st);
        sec_login_unset_context(&st);
    }

    // a purged login no longer speaks for anyone: this process's other handle of the
    // same login is refused once the login's files are gone
    sec_login_handle_t gone = login("alice", "wonderland");
    idl_byte buf[1024];
    unsigned32 used = 0, needed = 0;
    sec_login_export_context(gone, sizeof buf, buf, &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);
    sec_login_handle_t other = nullptr;
    sec_login_import_context(used, buf, &other, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_EQ(read_entry(alice_only, other), error_status_ok);
    sec_login_purge_context(&gone, &st);
    ASSERT_EQ(st, error_status_ok);
    EXPECT_NE(read_entry(alice_only, other), error_status_ok);
    sec_login_release_context(&other, &st);

    sec_login_purge_context(&alice, &st);
    sec_login_purge_context(&bob, &st);
}

// A caller that speaks the protocol itself gets nothing for a context it cannot
// prove: a real credential file with a guessed generation id, or a file outside the
// credential directory.
TEST(DcedHostdata, ForgedContextsAreRefused)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    auto dced = start_dced();
    sec_login_handle_t bob = login("bob", "builder");
    idl_byte buf[1024];
    unsigned32 used = 0, needed = 0;
    error_status_t st;
    sec_login_export_context(bob, sizeof buf, buf, &used, &needed, &st);
    ASSERT_EQ(st, error_status_ok);
    std::string real(reinterpret_cast<char *>(buf), used);
    std::string file = real.substr(0, real.find('\0') + 1);
    binding b("hostdata");
    rpc_binding_handle_t rpc;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:127.0.0.1[135]"), &rpc, &st);
    ASSERT_EQ(st, rpc_s_ok);
    for (const std::string &login :
         {file + std::string(32, '0') + '\0', std::string("FILE:/etc/passwd\0x\0", 20), real}) {
        std::vector<std::uint8_t> req, rep;
        dce::rpc::writer w(req);
        w.uuid(to_uuid(logged_in));
        w.uuid(dced_g_uuid_fileattr);
        w.bytes(login.data(), login.size());
        rpc_ss_call(rpc, dced_wire::client_if(dced_e_service_type_hostdata), dced_wire::op_read, req, rep, nullptr,
                    &st);
        if (login == real)
            EXPECT_EQ(st, error_status_ok) << "the real context is admitted";
        else
            EXPECT_EQ(st, sec_login_s_context_invalid);
    }
    rpc_binding_free(&rpc, &st);
    sec_login_purge_context(&bob, &st);
}

} // namespace
