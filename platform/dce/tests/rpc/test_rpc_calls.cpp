// Calls between two processes: the test is the client, probe_server the server.
#include "probe_client.h"

#include <sys/resource.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <thread>

namespace {

using clk = std::chrono::steady_clock;

class Calls : public ::testing::TestWithParam<const char *> {};

TEST_P(Calls, EchoWrongInterfaceVersionAndOperation)
{
    auto srv = start_server(GetParam(), 4);
    ASSERT_EQ(srv.bindings.size(), 1u);
    binding_guard g{bind_to(srv.bindings[0])};

    std::string out;
    EXPECT_EQ(probe::echo(g.b, client_if, "hello", out), rpc_s_ok);
    EXPECT_EQ(out, "hello");
    std::string big(dce::rpc::max_body - 8, 'x');
    EXPECT_EQ(probe::echo(g.b, client_if, big, out), rpc_s_ok);
    EXPECT_EQ(out, big);
    EXPECT_EQ(probe::echo(g.b, client_if, big + "1234567890", out), rpc_s_in_args_too_big);

    // an older minor version is served; a newer one or another major is not
    rpc_if_rep_t older = probe::client_ifspec(1, 1), newer = probe::client_ifspec(1, 3),
                 major = probe::client_ifspec(2, 2), other = client_if;
    unsigned32 st;
    uuid_create(&other.id, &st);
    EXPECT_EQ(probe::echo(g.b, older, "x", out), rpc_s_ok);
    EXPECT_EQ(probe::echo(g.b, newer, "x", out), rpc_s_unknown_if);
    EXPECT_EQ(probe::echo(g.b, major, "x", out), rpc_s_unknown_if);
    EXPECT_EQ(probe::echo(g.b, other, "x", out), rpc_s_unknown_if);

    std::vector<std::uint8_t> rep;
    rpc_ss_call(g.b, const_cast<rpc_if_rep_t *>(&client_if), 4, {}, rep, nullptr, &st);
    EXPECT_EQ(st, rpc_s_op_rng_error);
    rpc_ss_call(g.b, const_cast<rpc_if_rep_t *>(&client_if), 0xffffffff, {}, rep, nullptr, &st);
    EXPECT_EQ(st, rpc_s_op_rng_error);
    // a body the server stub cannot decode comes back as a fault
    rpc_ss_call(g.b, const_cast<rpc_if_rep_t *>(&client_if), 0, {1, 2}, rep, nullptr, &st);
    EXPECT_EQ(st, rpc_s_bad_pkt);

    EXPECT_TRUE(rpc_mgmt_is_server_listening(g.b, &st));
    EXPECT_EQ(st, rpc_s_ok);
    unsigned_char_p_t princ = nullptr;
    rpc_mgmt_inq_server_princ_name(g.b, rpc_c_authn_dce_secret, &princ, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_STREQ(reinterpret_cast<char *>(princ), "probe/server");
    rpc_string_free(&princ, &st);
    EXPECT_EQ(srv.p->stop(SIGTERM), 0); // stops listening and exits cleanly
}

TEST_P(Calls, SlowCallIsKeptAliveAndDeadServerFails)
{
    auto srv = start_server(GetParam(), 4);
    binding_guard g{bind_to(srv.bindings[0], rpc_c_binding_min_timeout)};
    // longer than the shortest time-out: only the server's working replies keep it alive
    auto t0 = clk::now();
    EXPECT_EQ(probe::hold(g.b, client_if, 3000), rpc_s_ok);
    EXPECT_GE(clk::now() - t0, std::chrono::milliseconds(3000));

    // a stopped server shows no sign of life: communications failure within the time-out
    srv.p->pause();
    std::string out;
    t0 = clk::now();
    EXPECT_EQ(probe::echo(g.b, client_if, "x", out), rpc_s_comm_failure);
    auto took = clk::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    // the shortest time-out (2 s), not the default 30 s: the bound sits between the two, so
    // that a machine at load 50, or a sanitizer build, has room
    EXPECT_LT(took, std::chrono::seconds(20));
    unsigned32 st;
    EXPECT_FALSE(rpc_mgmt_is_server_listening(g.b, &st));
    EXPECT_EQ(st, rpc_s_comm_failure);
    srv.p->signal(SIGCONT);
    EXPECT_EQ(probe::echo(g.b, client_if, "back", out), rpc_s_ok);

    // a dead one as well
    srv.p->stop(SIGKILL);
    EXPECT_EQ(probe::echo(g.b, client_if, "x", out), rpc_s_comm_failure);
}

TEST_P(Calls, SixtyFourCallersAgainstALimitOfThirtyTwoAreQueuedNotDropped)
{
    auto srv = start_server(GetParam(), 32);
    std::atomic<int> ok{0};
    std::latch ready(64); // all callers ask at once, so the limit is really reached
    std::vector<std::thread> callers;
    // each call holds its server thread 1 s: long enough for 32 callers to be running at once
    // even when a loaded machine is slow to schedule them
    for (int i = 0; i < 64; ++i)
        callers.emplace_back([&] {
            binding_guard g{bind_to(srv.bindings[0])};
            ready.arrive_and_wait();
            if (probe::hold(g.b, client_if, 1000 * slow) == rpc_s_ok)
                ok++;
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(ok, 64);
    binding_guard g{bind_to(srv.bindings[0])};
    probe::counters c;
    ASSERT_EQ(probe::get_counters(g.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.holds, 64u);        // each call ran exactly once
    EXPECT_EQ(c.most_at_once, 32u); // and never more than the limit at once
}

TEST_P(Calls, StatisticsCountTheCallsReallyReceived)
{
    auto srv = start_server(GetParam(), 4);
    binding_guard g{bind_to(srv.bindings[0])};
    rpc_stats_vector_p_t before = nullptr, after = nullptr;
    unsigned32 st;
    rpc_mgmt_inq_stats(g.b, &before, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(before->count, 4u);
    std::string out;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(probe::echo(g.b, client_if, "x", out), rpc_s_ok);
    rpc_mgmt_inq_stats(g.b, &after, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // five echoes and the second statistics call
    EXPECT_EQ(after->stats[rpc_c_stats_calls_in] - before->stats[rpc_c_stats_calls_in], 6u);
    EXPECT_GE(after->stats[rpc_c_stats_pkts_in] - before->stats[rpc_c_stats_pkts_in], 6u);
    EXPECT_GE(after->stats[rpc_c_stats_pkts_out] - before->stats[rpc_c_stats_pkts_out], 6u);
    rpc_mgmt_stats_vector_free(&before, &st);
    rpc_mgmt_stats_vector_free(&after, &st);
}

INSTANTIATE_TEST_SUITE_P(Transports, Calls, ::testing::Values("udp", "tcp"));

// ---- raw datagrams against the server ----

TEST(Datagrams, DuplicateAndLateRetransmissionsRunTheCallOnce)
{
    auto srv = start_server("udp", 4);
    raw_udp raw(srv.bindings[0]);
    auto h = request_header(1, 7);
    std::vector<std::uint8_t> body, packet;
    // a call of 1.5 s: the duplicate sent 100 ms after it comes while it runs, even when the
    // test is not scheduled for a while in between
    dce::rpc::writer(body).u32(1500 * slow);
    dce::rpc::encode_packet(h, body.data(), body.size(), packet);

    raw.send(packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    raw.send(packet); // duplicate while it runs
    dce::rpc::header r;
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.type, dce::rpc::pkt_working);
    EXPECT_TRUE(dce::rpc::same_call(r, h));
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.type, dce::rpc::pkt_response);
    raw.send(packet); // a late retransmission gets the answer again
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.type, dce::rpc::pkt_response);

    // the caller's next call; after it, a duplicate of the one before is stale: it
    // neither runs again nor gets an answer
    auto next = h;
    next.seq = 8;
    std::vector<std::uint8_t> next_body, next_packet;
    dce::rpc::writer(next_body).u32(0);
    dce::rpc::encode_packet(next, next_body.data(), next_body.size(), next_packet);
    raw.send(next_packet);
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.type, dce::rpc::pkt_response);
    EXPECT_TRUE(dce::rpc::same_call(r, next));
    raw.send(packet);
    EXPECT_FALSE(raw.receive(r, raw_udp::none));

    binding_guard g{bind_to(srv.bindings[0])};
    probe::counters c;
    ASSERT_EQ(probe::get_counters(g.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.holds, 2u);
}

TEST(Datagrams, ShortOversizedAndGarbledAreRefusedAndTheServerLivesOn)
{
    auto srv = start_server("udp", 4);
    raw_udp raw(srv.bindings[0]);
    auto h = request_header(0, 1);
    std::vector<std::uint8_t> packet;
    dce::rpc::encode_packet(h, nullptr, 0, packet);
    dce::rpc::header r;

    // declared bodies longer than the datagram, shorter, and above the limit
    for (std::uint32_t declared : {100u, 0xffffffffu, static_cast<std::uint32_t>(dce::rpc::max_body + 1)}) {
        auto bad = packet;
        std::memcpy(bad.data() + dce::rpc::header_size - 4, &declared, 4);
        bad.resize(dce::rpc::header_size + 10);
        raw.send(bad);
        ASSERT_TRUE(raw.receive(r)) << declared;
        EXPECT_EQ(r.type, dce::rpc::pkt_reject);
        EXPECT_EQ(r.status, rpc_s_bad_pkt);
    }
    // not ours at all: nothing comes back
    std::vector<std::vector<std::uint8_t>> junk = {
        {1, 2, 3}, std::vector<std::uint8_t>(dce::rpc::header_size, 0xa5), {}};
    auto truncated = packet;
    truncated.resize(dce::rpc::header_size - 1);
    junk.push_back(truncated);
    for (auto &j : junk) {
        raw.send(j);
        EXPECT_FALSE(raw.receive(r, raw_udp::none));
    }
    // flipped bits anywhere in the header never bring the server down
    for (std::size_t i = 0; i < dce::rpc::header_size; ++i) {
        auto bad = packet;
        bad[i] ^= 0x80;
        raw.send(bad);
    }
    binding_guard g{bind_to(srv.bindings[0])};
    std::string out;
    EXPECT_EQ(probe::echo(g.b, client_if, "still here", out), rpc_s_ok);
    EXPECT_EQ(out, "still here");
}

TEST(Datagrams, AReplyFromAnotherPortIsIgnored)
{
    // the test plays the server: it learns the client's port, answers first from a
    // second socket, then from the right one
    int srv = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), rogue = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(bind(srv, (sockaddr *)&sa, sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(srv, (sockaddr *)&sa, &len);
    std::string text = "ncadg_ip_udp:127.0.0.1[" + std::to_string(ntohs(sa.sin_port)) + "]";

    std::string out;
    unsigned32 result = 0;
    std::thread client([&] {
        binding_guard g{bind_to(text, rpc_c_binding_min_timeout)};
        result = probe::echo(g.b, client_if, "q", out);
    });
    std::vector<std::uint8_t> buf(70000);
    sockaddr_in from{};
    len = sizeof from;
    ssize_t n = recvfrom(srv, buf.data(), buf.size(), 0, (sockaddr *)&from, &len);
    ASSERT_GT(n, 0);
    dce::rpc::header h;
    ASSERT_EQ(dce::rpc::decode_header(buf.data(), static_cast<std::size_t>(n), h), dce::rpc::parse_result::ok);
    auto answer = [&](int fd, const std::string &s) {
        std::vector<std::uint8_t> body, p;
        dce::rpc::writer(body).string(s);
        dce::rpc::header r = h;
        r.type = dce::rpc::pkt_response;
        dce::rpc::encode_packet(r, body.data(), body.size(), p);
        sendto(fd, p.data(), p.size(), 0, (sockaddr *)&from, sizeof from);
    };
    answer(rogue, "forged");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer(srv, "genuine");
    client.join();
    EXPECT_EQ(result, rpc_s_ok);
    EXPECT_EQ(out, "genuine");
    close(srv);
    close(rogue);
}

TEST(Streams, AThousandIdleOrSlowConnectionsDoNotLockOutANewCaller)
{
#ifdef DCEHOST_TSAN
    // under ThreadSanitizer the server's thousand connection threads slow down so much on a
    // loaded machine that the new caller's call time-out runs out; plain and ASan runs cover it
    GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
    rlimit nofile{};
    getrlimit(RLIMIT_NOFILE, &nofile);
    if (nofile.rlim_max < 1200)
        GTEST_SKIP() << "needs 1200 descriptors, the hard limit is " << nofile.rlim_max;
    rlimit raised = nofile;
    raised.rlim_cur = std::max<rlim_t>(nofile.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    auto srv = start_server("tcp", 4);
    ASSERT_EQ(srv.bindings.size(), 1u);
    const std::string &b = srv.bindings[0];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(b.substr(b.find('[') + 1))));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // half of them send nothing, half the start of a request and no more
    std::vector<std::uint8_t> request;
    dce::rpc::encode_packet(request_header(0, 1), nullptr, 0, request);
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, (sockaddr *)&sa, sizeof sa), 0) << i;
        if (i % 2) {
            ASSERT_EQ(send(fd, request.data(), 10, MSG_NOSIGNAL), 10);
        }
        idle.push_back(fd);
    }
    // a new caller is answered while every idle connection is still open
    binding_guard g{bind_to(b, 4 /* 10 s: below the idle limit, so only making room can answer it */)};
    std::string out;
    EXPECT_EQ(probe::echo(g.b, client_if, "room for me", out), rpc_s_ok);
    EXPECT_EQ(out, "room for me");
    for (int fd : idle)
        close(fd);
    EXPECT_EQ(probe::echo(g.b, client_if, "and again", out), rpc_s_ok);
    setrlimit(RLIMIT_NOFILE, &nofile);
}

// ---- endpoint map and faults, through the cell store of a private installation ----

TEST(EndpointMap, RegisteredServerIsFoundByInterface)
{
    temp_dcelocal local;
    auto srv = start_server("both", 4, true);
    // no endpoint in the binding: the map supplies it
    for (const char *partial : {"ncadg_ip_udp:127.0.0.1", "ncacn_ip_tcp:"}) {
        binding_guard g{bind_to(partial)};
        std::string out;
        EXPECT_EQ(probe::echo(g.b, client_if, "via map", out), rpc_s_ok) << partial;
        unsigned32 st;
        rpc_ep_resolve_binding(g.b, const_cast<rpc_if_rep_t *>(&client_if), &st);
        EXPECT_EQ(st, rpc_s_ok);
        rpc_if_rep_t other = client_if;
        uuid_create(&other.id, &st);
        binding_guard g2{bind_to(partial)};
        rpc_ep_resolve_binding(g2.b, &other, &st);
        EXPECT_EQ(st, ept_s_not_registered);
    }
    srv.p->stop(SIGTERM);
    // unregistered on the way out
    binding_guard g{bind_to("ncadg_ip_udp:")};
    unsigned32 st;
    rpc_ep_resolve_binding(g.b, const_cast<rpc_if_rep_t *>(&client_if), &st);
    EXPECT_EQ(st, ept_s_not_registered);
}

TEST(EndpointMap, AKilledServersEndpointsAreGoneFromTheNextLookup)
{
    temp_dcelocal local;
    auto live = start_server("udp", 4, true);
    auto doomed = start_server("tcp", 4, true);
    ASSERT_EQ(doomed.bindings.size(), 1u);
    const std::string dead_binding = doomed.bindings[0];
    auto map_size = [] {
        rpc_ep_inq_handle_t ctx = nullptr;
        unsigned32 st;
        rpc_mgmt_ep_elt_inq_begin(nullptr, rpc_c_ep_all_elts, nullptr, 0, nullptr, &ctx, &st);
        EXPECT_EQ(st, rpc_s_ok);
        int n = 0;
        for (rpc_if_id_t id; rpc_mgmt_ep_elt_inq_next(ctx, &id, nullptr, nullptr, nullptr, &st), st == rpc_s_ok;)
            ++n;
        rpc_mgmt_ep_elt_inq_done(&ctx, &st);
        return n;
    };
    EXPECT_EQ(map_size(), 2);

    doomed.p->stop(SIGKILL); // no chance to unregister
    EXPECT_EQ(map_size(), 1);
    binding_guard via_map{bind_to("ncacn_ip_tcp:")};
    unsigned32 st;
    rpc_ep_resolve_binding(via_map.b, const_cast<rpc_if_rep_t *>(&client_if), &st);
    EXPECT_EQ(st, ept_s_not_registered);
    // a caller still holding the dead endpoint fails at once, not at a time-out
    binding_guard held{bind_to(dead_binding, rpc_c_binding_infinite_timeout)};
    std::string out;
    EXPECT_EQ(probe::echo(held.b, client_if, "anyone?", out), rpc_s_comm_failure);
    // the living server is untouched
    binding_guard alive{bind_to("ncadg_ip_udp:")};
    EXPECT_EQ(probe::echo(alive.b, client_if, "still here", out), rpc_s_ok);
}

} // namespace
