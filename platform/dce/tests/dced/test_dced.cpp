// dced's services against the stand-in dced: binding names, server configurations,
// the login validation service, a dced that does not run, and the fault table.
#include "dced_test.h"

#include <cstring>

using namespace dced_test;

namespace {

// Copies every element into a std::string, so the result stays valid after dced_objects_release
// frees the object it came from. With a count of 0 the list pointer is not touched.
std::vector<std::string> strings(const dced_string_list_t &l)
{
    std::vector<std::string> out;
    for (unsigned32 i = 0; i < l.count; ++i)
        out.emplace_back(reinterpret_cast<char *>(l.list[i]));
    return out;
}

// Needs a non-null, terminated string, since std::string cannot be built from null. An empty field
// must therefore arrive as "" to be compared here.
std::string text(dced_string_t s) { return reinterpret_cast<char *>(s); }

TEST(DcedBinding, NamesOfServicesAndHosts)
{
    // DCELOCAL points at a fresh directory for this test only. No dced is started, so these
    // results come without a server answering.
    temp_dcelocal local;
    std::ofstream(local.dir() + "/dce_cf.db") << "cellname /.../test.cell\nhostname hosts/testhost\n";
    struct {
        const char *name;
        error_status_t status;
    } cases[] = {
        {"srvrconf", error_status_ok},
        {"hostdata@hosts/testhost", error_status_ok},
        {"/.:/hosts/testhost/config/secval", error_status_ok},
        {"/.../test.cell/hosts/testhost/config/srvrconf", error_status_ok},
        {"keytab", dced_s_unknown_service},
        {"", dced_s_unknown_service},
        {"/.:/hosts/testhost/config/nothing", dced_s_unknown_service},
        // one host in the stand-in cell, in one cell
        {"srvrconf@hosts/otherhost", rpc_s_entry_not_found},
        {"/.:/hosts/otherhost/config/srvrconf", rpc_s_entry_not_found},
        {"/.../other.cell/hosts/testhost/config/srvrconf", rpc_s_entry_not_found},
        {"/.:/hosts/testhost/srvrconf", rpc_s_entry_not_found},
        {"srvrconf@testhost", rpc_s_entry_not_found},
    };
    for (auto &c : cases) {
        binding b(c.name);
        EXPECT_EQ(b.status, c.status) << c.name;
        // The handle must be null exactly when the status is an error, because the destructor of
        // binding decides by the handle whether there is something to free.
        EXPECT_EQ(b.h != nullptr, c.status == error_status_ok) << c.name;
    }

    // a binding from an RPC binding is taken over and freed with the dced binding
    rpc_binding_handle_t rpc;
    error_status_t st;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:127.0.0.1[135]"), &rpc, &st);
    ASSERT_EQ(st, rpc_s_ok);
    dced_binding_handle_t h;
    // A refused service type must leave rpc with the caller: the same handle is passed again in
    // the next call, and only that one takes it over.
    dced_binding_from_rpc_binding(static_cast<dced_service_type_t>(3), rpc, &h, &st);
    EXPECT_EQ(st, dced_s_unknown_service);
    dced_binding_from_rpc_binding(dced_e_service_type_secval, rpc, &h, &st);
    ASSERT_EQ(st, error_status_ok);
    dced_binding_free(h, &st);
    EXPECT_EQ(st, error_status_ok);
}

TEST(Dced, ServerConfigurationsAsCallersReadThem)
{
    // make_cell writes under DCELOCAL, so the body must run only inside the sandbox. The return
    // keeps the outer process from going on into it.
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    // Declared before the bindings, so it is destroyed after them and dced is still up while they
    // are freed.
    auto dced = start_dced();
    binding b("srvrconf");
    ASSERT_EQ(b.status, error_status_ok);
    error_status_t st;

    dced_entry_list_t list;
    dced_list_get(b.h, &list, &st);
    ASSERT_EQ(st, error_status_ok);
    // An assertion rather than an expectation, since the next lines index entries 0 to 2.
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(text(list.list[0].name), "dtsd");
    EXPECT_EQ(text(list.list[1].name), "pwd_strength");
    EXPECT_EQ(text(list.list[2].name), "pwsync");

    // each entry reads back as the object its id names
    for (unsigned32 i = 0; i < list.count; ++i) {
        uuid_t id;
        dced_inq_id(b.h, list.list[i].name, &id, &st);
        ASSERT_EQ(st, error_status_ok);
        unsigned32 ignored;
        EXPECT_TRUE(uuid_equal(&id, &list.list[i].id, &ignored));
        void *data;
        dced_object_read(b.h, &id, &data, &st);
        ASSERT_EQ(st, error_status_ok);
        // The read hands back an untyped pointer. The cast holds because b is a srvrconf binding,
        // whose objects are server_t.
        auto *s = static_cast<server_t *>(data);
        EXPECT_EQ(text(s->name), text(list.list[i].name));
        EXPECT_TRUE(uuid_equal(&s->id, &id, &ignored));
        if (text(s->name) == "dtsd") {
            EXPECT_EQ(text(s->entryname), "");
            EXPECT_EQ(strings(s->fixed.arguments), (std::vector<std::string>{"-c", "-g"}));
        } else if (text(s->name) == "pwd_strength") {
            EXPECT_EQ(text(s->entryname), "/.:/subsys/dce/pwd_mgmt/pwd_strength");
            EXPECT_EQ(text(s->fixed.program), "/opt/dcelocal/bin/pwd_strengthd");
            // An argument may contain a space: "-s pwd_strength" comes back as one element, so the
            // list has two elements and not three.
            EXPECT_EQ(strings(s->fixed.arguments), (std::vector<std::string>{"-v", "-s pwd_strength"}));
            EXPECT_EQ(s->fixed.posix_uid, 17u);
            EXPECT_EQ(s->fixed.posix_gid, 23u);
        } else {
            EXPECT_EQ(s->fixed.arguments.count, 0u);
        }
        // Releases the one object read in this round. s points into it, so every comparison has to
        // come before this.
        dced_objects_release(b.h, 1, data, &st);
        EXPECT_EQ(st, error_status_ok);
    }
    dced_list_release(b.h, &list, &st);
    EXPECT_EQ(list.count, 0u);

    // what is not there
    uuid_t id;
    dced_inq_id(b.h, uc("nosuch"), &id, &st);
    EXPECT_EQ(st, dced_s_not_found);
    uuid_t unknown = to_uuid("00000000-1111-4222-8333-444444444444");
    // Starts out non-null, so the null check below shows that the failed read cleared the pointer.
    void *data = &st;
    dced_object_read(b.h, &unknown, &data, &st);
    EXPECT_EQ(st, dced_s_not_found);
    EXPECT_EQ(data, nullptr);

    // dced reads its database afresh: a server added meanwhile is listed
    ASSERT_EQ(cell_tool({"add", "srvrconf", "-", "late", "/bin/late", "-", "0", "0", "--x"}), 0);
    dced_list_get(b.h, &list, &st);
    ASSERT_EQ(st, error_status_ok);
    // The three fixture entries plus "late", seen through the binding made before the server was
    // added.
    EXPECT_EQ(list.count, 4u);
    dced_list_release(b.h, &list, &st);
    dced_inq_id(b.h, uc("late"), &id, &st);
    EXPECT_EQ(st, error_status_ok);

    // services answer only their own calls
    binding sv("secval");
    // id still names "late" from the lookup above, so the refused read below is down to the
    // service and not to an unknown id.
    dced_list_get(sv.h, &list, &st);
    EXPECT_EQ(st, dced_s_not_supported);
    dced_object_read(sv.h, &id, &data, &st);
    EXPECT_EQ(st, dced_s_not_supported);
}

TEST(Dced, SecvalStatusFollowsTheCell)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    auto dced = start_dced();
    // the way the listening probe asks: dced's RPC binding turned into a secval binding
    rpc_binding_handle_t rpc;
    error_status_t st;
    rpc_binding_from_string_binding(uc("ncadg_ip_udp:[135]"), &rpc, &st);
    ASSERT_EQ(st, rpc_s_ok);
    dced_binding_handle_t h;
    dced_binding_from_rpc_binding(dced_e_service_type_secval, rpc, &h, &st);
    ASSERT_EQ(st, error_status_ok);
    // Starts false, so a true value can only have come from the call.
    boolean32 active = false;
    dced_secval_status(h, &active, &st);
    EXPECT_EQ(st, error_status_ok);
    EXPECT_TRUE(active) << "active unless the cell says otherwise";

    ASSERT_EQ(cell_tool({"add", "secval", "inactive"}), 0);
    dced_secval_status(h, &active, &st);
    EXPECT_EQ(st, error_status_ok);
    EXPECT_FALSE(active);
    // Adding the state again replaces the earlier one: after "inactive" and then "active", the
    // same binding reads active, with no restart of dced.
    ASSERT_EQ(cell_tool({"add", "secval", "active"}), 0);
    dced_secval_status(h, &active, &st);
    EXPECT_TRUE(active);

    // a srvrconf binding does not answer the secval call
    binding sc("srvrconf");
    dced_secval_status(sc.h, &active, &st);
    EXPECT_EQ(st, dced_s_not_supported);
    dced_binding_free(h, &st);
}

TEST(Dced, DcedNotRunningIsACommunicationFailure)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    // making the binding asks nobody; the call finds no dced, at once
    binding b("srvrconf");
    ASSERT_EQ(b.status, error_status_ok);
    dced_entry_list_t list;
    error_status_t st;
    auto t0 = std::chrono::steady_clock::now();
    dced_list_get(b.h, &list, &st);
    EXPECT_EQ(st, rpc_s_comm_failure);
    // list was never initialised, so the zero count is written by the failing call itself.
    EXPECT_EQ(list.count, 0u);
    // at once: not after the binding's time-out of 30 s (the bound leaves a loaded machine room)
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

    {
        // The binding that just failed is used again unchanged: a communication failure does not
        // spoil it, and it works once dced is up.
        auto dced = start_dced();
        dced_list_get(b.h, &list, &st);
        EXPECT_EQ(st, error_status_ok);
        dced_list_release(b.h, &list, &st);
        // stop returns the raw wait status, so 0 means dced handled SIGTERM and exited with code
        // 0. Death by the signal itself would give 15. The peer's destructor then finds nothing
        // left to kill.
        EXPECT_EQ(dced->stop(SIGTERM), 0);
    }
    // the same binding, after dced stopped
    uuid_t id;
    dced_inq_id(b.h, uc("dtsd"), &id, &st);
    EXPECT_EQ(st, rpc_s_comm_failure);
}

TEST(Dced, FaultTableMakesCallsFail)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    auto dced = start_dced();
    // Faults go in after start_dced, whose probe calls dced_binding_create itself. With this one
    // already in place the probe would fail until its 30 s ran out.
    ASSERT_EQ(cell_tool({"add", "fault", "dced_binding_create", "all", "0x16c9a02c", "0"}), 0);
    ASSERT_EQ(cell_tool({"add", "fault", "dced_object_read", "all", "0x14601004", "0"}), 0);
    {
        binding refused("hostdata");
        EXPECT_EQ(refused.status, rpc_s_unknown_if);
        EXPECT_EQ(refused.h, nullptr);
    }
    // Has to come before b is made, or that binding would be refused too. The dced_object_read
    // fault stays in force.
    ASSERT_EQ(cell_tool({"remove", "fault", "dced_binding_create"}), 0);

    binding b("srvrconf");
    error_status_t st;
    uuid_t id;
    // The lookup has no fault and yields a valid id, so the failure of the read that follows comes
    // from the fault table.
    dced_inq_id(b.h, uc("dtsd"), &id, &st);
    ASSERT_EQ(st, error_status_ok);
    void *data;
    dced_object_read(b.h, &id, &data, &st);
    EXPECT_EQ(st, dced_s_no_database);
    EXPECT_EQ(data, nullptr);
}

} // namespace
