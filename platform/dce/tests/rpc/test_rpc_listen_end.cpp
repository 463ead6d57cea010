// The end of listening, in one process: rpc_server_listen returns only once every thread
// it started has ended, the work of the thread's own end included. A daemon returns from
// main right after it; a thread still ending then loses what it releases at its end (the
// per-thread state a call left in a library, like the crypto library's error stack).
#include "probe_client.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace listen_end {

// What happened, in order.
struct event_log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;

    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(e);
        cv.notify_all();
    }
    // Waits until e has happened or the limit has passed.
    void wait_for(const std::string &e, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, limit, [&] { return std::find(seen.begin(), seen.end(), e) != seen.end(); });
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};

event_log events;

// Made by the call on the thread that runs it: destroyed as that thread ends. It gives a
// listen that returns too early the time to do so, and the order shows it.
struct end_of_call_thread {
    ~end_of_call_thread()
    {
        events.wait_for("listen returned", std::chrono::seconds(1));
        events.add("call thread ended");
    }
};

unsigned32 s_mark(handle_t, rpc_ss_call_s *call, rpc_mgr_epv_t)
{
    static thread_local end_of_call_thread marker;
    (void)marker;
    events.add("call ran");
    return call->in_len ? rpc_s_bad_pkt : rpc_s_ok;
}

const rpc_ss_server_op_t ops[] = {s_mark};
const char *const if_uuid = "2b9e4c1d-7a3f-4e58-9c6b-1d0e2f3a4b5c";

class ListenEnd : public ::testing::TestWithParam<const char *> {};

TEST_P(ListenEnd, ReturnsOnlyOnceTheThreadsThatRanCallsHaveEnded)
{
    rpc_if_rep_t server_if = dce::rpc::interface_record(if_uuid, 1, 1, "listen_end", ops);
    rpc_if_rep_t client = dce::rpc::interface_record(if_uuid, 1, 1, "listen_end");
    unsigned32 st;
    rpc_server_use_protseq((unsigned_char_p_t)GetParam(), 0, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_server_register_if(&server_if, nullptr, nullptr, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_vector_p_t vec = nullptr;
    rpc_server_inq_bindings(&vec, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(vec->count, 1u);
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(vec->binding_h[0], &text, &st);
    std::string binding = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    rpc_binding_vector_free(&vec, &st);

    std::thread listener([] {
        unsigned32 s;
        rpc_server_listen(4, &s);
        events.add("listen returned");
    });
    {
        // the caller keeps its binding (and a stream its connection) until listening has
        // ended: the call's thread ends with the stop, not with the caller
        binding_guard b{bind_to(binding)};
        std::vector<std::uint8_t> rep;
        rpc_ss_call(b.b, &client, 0, {}, rep, "listen_end_mark", &st);
        EXPECT_EQ(st, rpc_s_ok);
        rpc_mgmt_stop_server_listening(nullptr, &st);
        EXPECT_EQ(st, rpc_s_ok);
        listener.join();
    }
    std::vector<std::string> want{"call ran", "call thread ended", "listen returned"};
    EXPECT_EQ(events.all(), want);
}

INSTANTIATE_TEST_SUITE_P(Transports, ListenEnd, ::testing::Values("ncadg_ip_udp", "ncacn_ip_tcp"));

} // namespace listen_end
