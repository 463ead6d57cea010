// A cell of three hosts in the sandbox: this test runs on hosta; hostb runs dced and
// secd; hostc is up but runs no DCE daemon.
#include "../../dce/tests/rpc/peer.h"
#include "standin_calls.h"

#include <cell/store.h>
#include <dce/dced.h>
#include <dce/rpc.h>
#include <sandbox/sandbox_test.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace standin_calls;
using clk = std::chrono::steady_clock;

// name -> installation, from the sandbox's table of hosts
std::map<std::string, std::string> installations()
{
    std::map<std::string, std::string> out;
    std::ifstream in(std::getenv("DCEHOST_CELL_HOSTS"));
    std::string name, address, pid, dcelocal;
    while (in >> name >> address >> pid >> dcelocal)
        out[name] = dcelocal;
    return out;
}

// a stand-in daemon started on another host of the cell
peer daemon_on(const std::string &host, const std::string &daemon)
{
    return peer(
        {std::string(DCEHOST_BINARY_DIR) + "/bin/dcecellhost", host, "--", installations()[host] + "/bin/" + daemon});
}

// secd's first element in the map of the host that ep names (null: this host's)
rpc_binding_handle_t secd_in_map(rpc_binding_handle_t ep, unsigned32 &st)
{
    return map_element(ep, secd_if, nullptr, rpc_c_ep_match_by_if, st);
}

std::string text_of(rpc_binding_handle_t b)
{
    unsigned_char_p_t t = nullptr;
    unsigned32 st;
    rpc_binding_to_string_binding(b, &t, &st);
    std::string s = t ? reinterpret_cast<char *>(t) : "";
    rpc_string_free(&t, &st);
    return s;
}

// sockets of the network namespace that /proc/<pid>/net shows, past the heading line
int sockets_of(const std::string &pid)
{
    int n = 0;
    for (const char *proto : {"tcp", "udp"}) {
        std::ifstream in("/proc/" + pid + "/net/" + proto);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line))
            ++n;
    }
    return n;
}

TEST(CellHosts, CallsAndMapLookupsReachTheOtherHost)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "hosta,hostb,hostc"});
        return;
    }
    ASSERT_STREQ(std::getenv("DCEHOST_HOST_ADDRESS"), "192.0.2.11");
    // hostb's part of the store is there before its daemons start, as on an installed host
    std::string err;
    ASSERT_TRUE(cell::Store::open(installations()["hostb"] + "/var/dcecell.db", true, err)) << err;
    peer dced = daemon_on("hostb", "dced"), secd = daemon_on("hostb", "secd");
    ASSERT_TRUE(wait_listening([] { return from_text("ncadg_ip_udp:hostb[135]"); }));
    unsigned32 st;
    rpc_binding_handle_t sec = nullptr;
    for (auto until = clk::now() + std::chrono::seconds(30); !sec && clk::now() < until;) {
        rpc_binding_handle_t map = from_text("ncadg_ip_udp:hostb");
        sec = secd_in_map(map, st);
        free_binding(map);
        if (!sec)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // hostb's map names hostb's address, and the server there answers
    ASSERT_NE(sec, nullptr) << st;
    EXPECT_EQ(text_of(sec).rfind("ncacn_ip_tcp:192.0.2.12[", 0) == 0 ||
                  text_of(sec).rfind("ncadg_ip_udp:192.0.2.12[", 0) == 0,
              true)
        << text_of(sec);
    rpc_mgmt_set_com_timeout(sec, answered, &st);
    EXPECT_TRUE(listening(sec));
    free_binding(sec);
    // this host's own map has no secd
    EXPECT_EQ(secd_in_map(nullptr, st), nullptr);

    // hostc is up but runs no dced: a call and a map lookup fail at once, even with the
    // default 30 s time-out (the bound leaves a loaded machine room)
    for (const char *text : {"ncadg_ip_udp:hostc[135]", "ncacn_ip_tcp:hostc[135]"}) {
        rpc_binding_handle_t c = from_text(text, rpc_c_binding_default_timeout);
        auto t0 = clk::now();
        EXPECT_FALSE(listening(c, &st)) << text;
        EXPECT_EQ(st, rpc_s_comm_failure) << text;
        EXPECT_LT(clk::now() - t0, std::chrono::seconds(10)) << text;
        free_binding(c);
    }
    rpc_binding_handle_t c_map = from_text("ncadg_ip_udp:hostc", rpc_c_binding_default_timeout);
    EXPECT_EQ(secd_in_map(c_map, st), nullptr);
    EXPECT_EQ(st, rpc_s_comm_failure);
    free_binding(c_map);
    // a host that is not in the cell has no address
    EXPECT_EQ(from_text("ncadg_ip_udp:hostd[135]"), nullptr);

    // the daemons listen in hostb's namespace only: nothing in the sandbox's own (its init's)
    EXPECT_EQ(sockets_of("1"), 0);
    EXPECT_GT(sockets_of(std::to_string(dced.pid())), 0);

    EXPECT_EQ(secd.stop(SIGTERM), 0);
    EXPECT_EQ(dced.stop(SIGTERM), 0);
}

// The cell-wide data is one for every host; the endpoint map and dced objects are each
// host's own, and a dced binding naming another host reaches that host's dced.
TEST(CellHosts, CellWideAndHostLocalData)
{
    if (!sandbox::inside()) {
        SANDBOX_RERUN_CURRENT_TEST_WITH({"--cell-hosts", "hosta,hostb,hostc"});
        return;
    }
    auto hosts = installations();
    std::string err;
    auto here = cell::Store::open_default(true, err);
    ASSERT_TRUE(here) << err;
    auto there = cell::Store::open(hosts["hostb"] + "/var/dcecell.db", true, err);
    ASSERT_TRUE(there) << err;
    EXPECT_EQ(cell::find_section("principal")->add(*here, {"alice", "1001"}), "");
    EXPECT_EQ(cell::find_section("hostdata")->add(*there, {"-", "motd", "file", "unauthenticated", "hello"}), "");
    std::ostringstream a, b;
    cell::dump(*here, a);
    cell::dump(*there, b);
    EXPECT_NE(b.str().find("principal alice 1001"), std::string::npos) << b.str();
    EXPECT_EQ(a.str().find("hostdata"), std::string::npos) << a.str();
    EXPECT_NE(b.str().find("hostdata"), std::string::npos) << b.str();
    here.reset();
    there.reset();

    peer dced = daemon_on("hostb", "dced");
    ASSERT_TRUE(wait_listening([] { return from_text("ncadg_ip_udp:hostb[135]"); }));
    error_status_t st;
    dced_binding_handle_t h = nullptr;
    dced_binding_create((dced_string_t) "hostdata@hosts/hostb", dced_c_binding_syntax_default, &h, &st);
    ASSERT_EQ(st, error_status_ok);
    dced_entry_list_t list{};
    dced_list_get(h, &list, &st);
    ASSERT_EQ(st, error_status_ok);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(list.list[0].name), "motd");
    dced_list_release(h, &list, &st);
    dced_binding_free(h, &st);
    // a host that is not in the cell
    dced_binding_create((dced_string_t) "/.:/hosts/hostd/config/hostdata", dced_c_binding_syntax_default, &h, &st);
    EXPECT_EQ(st, rpc_s_entry_not_found);
    EXPECT_EQ(dced.stop(SIGTERM), 0);
}

} // namespace
