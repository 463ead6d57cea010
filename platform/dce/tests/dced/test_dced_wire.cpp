// The records dced and its callers exchange: every cut of a valid record and every
// oversized count is refused, in the codec and by the running dced, which goes on
// answering.
#include "dced_test.h"
#include "dced/wire.h"

#include <cstring>

using namespace dced_test;
using dce::rpc::reader;
using dce::rpc::writer;

namespace {

std::vector<std::uint8_t> encoded_server()
{
    dced_wire::server s{
        to_uuid("5c0a7a9e-3a1f-4c57-9d2e-0a6f1e2b3c41"), "dtsd", "", "/bin/dtsd", {"-c", "", "-g"}, 7, 8};
    std::vector<std::uint8_t> out;
    writer w(out);
    dced_wire::put_server(w, s);
    EXPECT_TRUE(w.ok());
    return out;
}

TEST(DcedWire, CutAndOversizedRecordsAreRefused)
{
    auto full = encoded_server();
    {
        reader r(full.data(), full.size());
        dced_wire::server s;
        ASSERT_TRUE(dced_wire::get_server(r, s) && r.at_end());
        EXPECT_EQ(s.args, (std::vector<std::string>{"-c", "", "-g"}));
        EXPECT_EQ(s.gid, 8u);
    }
    for (size_t n = 0; n < full.size(); ++n) {
        reader r(full.data(), n);
        dced_wire::server s;
        EXPECT_FALSE(dced_wire::get_server(r, s) && r.at_end()) << "cut at " << n;
    }
    // counts past the limit are refused before anything is made of them
    for (std::uint32_t count : {dced_wire::max_count + 1, 0xffffffffu}) {
        std::vector<std::uint8_t> body;
        writer(body).u32(count);
        reader r1(body.data(), body.size()), r2(body.data(), body.size());
        std::vector<dced_wire::entry> entries;
        std::vector<std::string> lines;
        EXPECT_FALSE(dced_wire::get_entries(r1, entries));
        EXPECT_FALSE(dced_wire::get_lines(r2, lines));
        dced_wire::server s;
        std::vector<std::uint8_t> srv = full;
        // the argument count sits after the uuid and three counted strings
        size_t at = 16 + (4 + 4) + (4 + 0) + (4 + 9);
        ASSERT_EQ(srv[at], 3) << "the argument count's place";
        std::memcpy(srv.data() + at, body.data(), 4);
        reader r4(srv.data(), srv.size());
        EXPECT_FALSE(dced_wire::get_server(r4, s));
    }
}

TEST(DcedWire, DcedRefusesMalformedRequestsAndGoesOn)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    make_cell();
    auto dced = start_dced();
    rpc_binding_handle_t rpc;
    error_status_t st;
    rpc_binding_from_string_binding(uc("ncacn_ip_tcp:127.0.0.1[135]"), &rpc, &st);
    ASSERT_EQ(st, rpc_s_ok);
    auto call = [&](dced_service_type_t service, unsigned32 op, const std::vector<std::uint8_t> &req) {
        std::vector<std::uint8_t> rep;
        error_status_t s;
        rpc_ss_call(rpc, dced_wire::client_if(service), op, req, rep, nullptr, &s);
        return s;
    };
    // a valid host data read of an open entry, then every cut of it and a trailing byte
    std::vector<std::uint8_t> req;
    writer w(req);
    w.uuid(to_uuid("11111111-2222-4333-8444-555555555504"));
    w.uuid(dced_g_uuid_fileattr);
    w.bytes(nullptr, 0);
    EXPECT_EQ(call(dced_e_service_type_hostdata, dced_wire::op_read, req), rpc_s_ok);
    for (size_t n = 0; n < req.size(); ++n)
        EXPECT_EQ(call(dced_e_service_type_hostdata, dced_wire::op_read, {req.begin(), req.begin() + n}), rpc_s_bad_pkt)
            << "cut at " << n;
    auto longer = req;
    longer.push_back(0);
    EXPECT_EQ(call(dced_e_service_type_hostdata, dced_wire::op_read, longer), rpc_s_bad_pkt);
    // a login blob past its limit, and octets where none are wanted
    std::vector<std::uint8_t> big;
    writer wb(big);
    wb.uuid(to_uuid("11111111-2222-4333-8444-555555555504"));
    wb.uuid(dced_g_uuid_fileattr);
    std::vector<std::uint8_t> blob(dced_wire::max_login + 1, 'A');
    wb.bytes(blob.data(), blob.size());
    EXPECT_EQ(call(dced_e_service_type_hostdata, dced_wire::op_read, big), rpc_s_bad_pkt);
    EXPECT_EQ(call(dced_e_service_type_srvrconf, dced_wire::op_list, {1}), rpc_s_bad_pkt);
    EXPECT_EQ(call(dced_e_service_type_secval, dced_wire::op_secval_status, {0, 0, 0, 0}), rpc_s_bad_pkt);
    EXPECT_EQ(call(dced_e_service_type_secval, 1, {}), rpc_s_op_rng_error);
    rpc_binding_free(&rpc, &st);

    // and still answers
    binding b("srvrconf");
    uuid_t id;
    dced_inq_id(b.h, uc("dtsd"), &id, &st);
    EXPECT_EQ(st, error_status_ok);
}

} // namespace
