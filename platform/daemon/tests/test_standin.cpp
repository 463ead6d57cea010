// The stand-in daemons, in the sandbox: listening, endpoint map, statistics, stop.
#include "../../dce/tests/rpc/peer.h"
#include "standin_calls.h"

#include <cell/endpoint.h>
#include <cell/store.h>
#include <dce/rpc.h>
#include <sandbox/sandbox_test.h>

#include <csignal>
#include <sys/wait.h>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <thread>

namespace {

using namespace standin_calls;
using clk = std::chrono::steady_clock;

const char *gdad_if = "257df1c9-c6d3-11ca-8554-08002b1c8f1f";
const char *gdad_obj = "2293230d-dfc4-11ca-a53c-08002b1c8a62";

std::string dcelocal() { return std::getenv("DCELOCAL"); }

// this host's map element for the interface (and object), with the given time-out
rpc_binding_handle_t lookup(const char *iface, const char *object, unsigned32 type = rpc_c_ep_match_by_if,
                            unsigned timeout = rpc_c_binding_min_timeout)
{
    unsigned32 st;
    rpc_binding_handle_t b = map_element(nullptr, iface, object, type, st);
    if (b)
        rpc_mgmt_set_com_timeout(b, timeout, &st);
    return b;
}

std::string ps_listing()
{
    std::string out;
    FILE *p = popen("ps -e -o pid,args", "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

TEST(Standin, DaemonsListenAnswerTheMapCountCallsAndStop)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    peer dced({dcelocal() + "/bin/dced"}), secd({dcelocal() + "/bin/secd"}), gdad({dcelocal() + "/bin/gdad"});
    ASSERT_TRUE(wait_listening([] { return from_text("ncadg_ip_udp:127.0.0.1[135]"); }));
    ASSERT_TRUE(wait_listening([] { return lookup(secd_if, nullptr); }));
    ASSERT_TRUE(wait_listening([] { return lookup(gdad_if, gdad_obj, rpc_c_ep_match_by_both); }));

    // in the process table under their names, run from the installation
    std::string ps = ps_listing();
    for (const char *n : {"/bin/dced", "/bin/secd", "/bin/gdad"})
        EXPECT_NE(ps.find(dcelocal() + n), std::string::npos) << ps;

    // dced at its well-known endpoint, on both protocol sequences
    for (const char *text : {"ncacn_ip_tcp:127.0.0.1[135]", "ncadg_ip_udp:[135]"}) {
        rpc_binding_handle_t b = from_text(text, answered);
        EXPECT_TRUE(listening(b)) << text;
        free_binding(b);
    }
    // the map by interface, by object, by both
    rpc_binding_handle_t by_obj = lookup(gdad_if, gdad_obj, rpc_c_ep_match_by_obj, answered);
    EXPECT_TRUE(listening(by_obj));
    free_binding(by_obj);
    rpc_binding_handle_t wrong = lookup(gdad_if, secd_if, rpc_c_ep_match_by_both);
    EXPECT_EQ(wrong, nullptr);

    // statistics count the calls the server really received
    rpc_binding_handle_t sec = lookup(secd_if, nullptr, rpc_c_ep_match_by_if, answered);
    ASSERT_NE(sec, nullptr);
    rpc_stats_vector_p_t before, after;
    unsigned32 st;
    rpc_mgmt_inq_stats(sec, &before, &st);
    ASSERT_EQ(st, rpc_s_ok);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(listening(sec));
    rpc_mgmt_inq_stats(sec, &after, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_EQ(after->stats[rpc_c_stats_calls_in] - before->stats[rpc_c_stats_calls_in], 4u);
    rpc_mgmt_stats_vector_free(&before, &st);
    rpc_mgmt_stats_vector_free(&after, &st);

    // each daemon answers with its principal
    unsigned_char_p_t princ = nullptr;
    rpc_mgmt_inq_server_princ_name(sec, rpc_c_authn_dce_secret, &princ, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(princ)), "dce-rgy");
    rpc_string_free(&princ, &st);

    // a stopped secd no longer answers, within the caller's time-out; dced still does
    secd.pause();
    rpc_mgmt_set_com_timeout(sec, rpc_c_binding_min_timeout, &st);
    auto t0 = clk::now();
    EXPECT_FALSE(listening(sec));
    // the shortest time-out (2 s), not the default 30 s (the bound leaves a loaded machine room)
    EXPECT_LT(clk::now() - t0, std::chrono::seconds(15));
    rpc_binding_handle_t d = from_text("ncadg_ip_udp:[135]", answered);
    EXPECT_TRUE(listening(d));
    free_binding(d);
    secd.signal(SIGCONT);
    rpc_mgmt_set_com_timeout(sec, answered, &st);
    EXPECT_TRUE(listening(sec));
    free_binding(sec);

    // SIGTERM: clean exits, endpoints withdrawn
    EXPECT_EQ(secd.stop(SIGTERM), 0);
    EXPECT_EQ(gdad.stop(SIGTERM), 0);
    EXPECT_EQ(dced.stop(SIGTERM), 0);
    EXPECT_EQ(lookup(secd_if, nullptr), nullptr);
}

// whether the process has blocked SIGTERM (it waits for it on a thread of its own)
bool blocks_sigterm(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A stop that arrives while the daemon is still starting up (it has blocked the stop
// signals but does not listen yet) ends it: the signal stays pending until the daemon
// waits for it, and a stop asked before the server listens is asked again. The test holds
// the cell store's write lock, so the daemon waits in its endpoint registration until the
// signal has come.
TEST(Standin, SigtermDuringStartUpEndsTheDaemon)
{
    if (!::sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    std::string err;
    auto store = cell::Store::open_default(true, err);
    ASSERT_TRUE(store) << err;
    ASSERT_TRUE(store->exec("BEGIN IMMEDIATE", err)) << err;
    const std::string secd = dcelocal() + "/bin/secd";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execl(secd.c_str(), secd.c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    while (!blocks_sigterm(pid) && waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGTERM);
    ASSERT_TRUE(store->exec("COMMIT", err)) << err;
    bool ended = false;
    for (auto until = clk::now() + std::chrono::seconds(60); !ended && clk::now() < until;) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "stopped during start-up, it ran on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A daemon whose endpoint registration fails ends with status 1, withdraws what it had
// registered and frees what it holds (the sanitizer builds report a leak as a failed exit).
TEST(Standin, FailedRegistrationEndsTheDaemonAndLeavesNoEntry)
{
    if (!::sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST();
        return;
    }
    std::string err;
    {
        auto store = cell::Store::open_default(true, err);
        ASSERT_TRUE(store) << err;
        // cdsd registers its statistics interface, then its control interface: the second fails
        ASSERT_EQ(cell::find_section("fault")->add(*store, {"rpc_ep_register", "2", "0x16c9a0d1", "0"}), "");
    }
    peer cdsd({dcelocal() + "/bin/cdsd"});
    pid_t pid = cdsd.pid();
    EXPECT_EQ(cdsd.wait(), 1);
    auto store = cell::Store::open_default(false, err);
    ASSERT_TRUE(store) << err;
    auto rows = cell::endpoint_list(*store, err);
    ASSERT_EQ(err, "");
    for (const auto &r : rows)
        EXPECT_NE(r.pid, pid) << "left in the map: " << r.binding << " " << r.annotation;
}

TEST(Standin, UnknownNameIsRefused)
{
    peer p({std::string(DCEHOST_BINARY_DIR) + "/bin/dcestandin"});
    EXPECT_EQ(p.wait(), 2);
}

} // namespace
