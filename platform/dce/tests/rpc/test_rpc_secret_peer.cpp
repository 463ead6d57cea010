// A request that carries a secret (an authenticated call's login, a password marked with
// rpc_binding_set_server_user_np) goes only to a port held by the user that may receive
// it. A server that ended leaves its port to whoever binds it next: such a squatter, or
// one that shares the port or takes its packets through another address, receives
// nothing, and the call fails as a communications failure. Plain calls are unaffected.
#include "../sec/login_fixture.h"
#include "probe_client.h"

#include "rpc/port_holders.h"
#include "rpc/sock_diag.h"

#include <dce/rpc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/fsuid.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

using logintest::login;

// probe_client.h's hand-made requests are not used here
[[maybe_unused]] auto *unused_request_header = &request_header;

constexpr uid_t nobody = 65534;

int port_of(const std::string &binding)
{
    auto open = binding.find('['), close = binding.find(']');
    return std::stoi(binding.substr(open + 1, close - open - 1));
}

std::string with_address(const std::string &binding, const std::string &addr)
{
    auto colon = binding.find(':'), open = binding.find('[');
    return binding.substr(0, colon + 1) + addr + binding.substr(open);
}

// A socket of another user on a port: made under that user's file-system id, which is
// whose the kernel says it is. Reads whatever reaches it, without waiting.
struct squatter {
    int fd = -1;
    bool tcp;
    squatter(bool stream, int family, const char *addr, int port, uid_t who, bool v6only = false) : tcp(stream)
    {
        setfsuid(who);
        fd = socket(family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        setfsuid(0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (v6only)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        int ok;
        if (family == AF_INET) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, addr, &sa.sin_addr);
            ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        } else {
            sockaddr_in6 sa{};
            sa.sin6_family = AF_INET6;
            sa.sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, addr, &sa.sin6_addr);
            ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        }
        EXPECT_EQ(ok, 0) << addr << " port " << port << ": " << std::strerror(errno);
        if (stream) {
            EXPECT_EQ(listen(fd, 8), 0);
        }
    }
    ~squatter() { close(fd); }
    // Octets received so far (a stream: on every connection made to it).
    std::size_t received()
    {
        char buf[70000];
        std::size_t total = 0;
        if (!tcp) {
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                total += static_cast<std::size_t>(n);
            return total;
        }
        for (int c; (c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; close(c)) {
            for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;)
                total += static_cast<std::size_t>(n);
        }
        return total;
    }
};

class SecretPeer : public logintest::LoginCell, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make another user's socket";
        LoginCell::SetUp();
        alice = login("alice", "wonderland");
        ASSERT_TRUE(alice);
    }
    void TearDown() override
    {
        error_status_t st;
        if (alice)
            sec_login_purge_context(&alice, &st);
    }
    bool tcp() const { return std::string(GetParam()) == "tcp"; }
    // A binding to text, authenticated as alice or not, with the shortest time-out.
    rpc_binding_handle_t binding(const std::string &text, bool authenticated)
    {
        rpc_binding_handle_t b = bind_to(text, 0);
        unsigned32 st;
        if (authenticated)
            rpc_binding_set_auth_info(b, uc("probe/server"), rpc_c_protect_level_default, rpc_c_authn_dce_secret, alice,
                                      rpc_c_authz_name, &st);
        return b;
    }
    sec_login_handle_t alice = nullptr;
};

TEST_P(SecretPeer, ASquatterOnAnEndedServersPortReceivesNoLoginAndPlainCallsStillGo)
{
    auto srv = start_server(GetParam(), 4);
    ASSERT_EQ(srv.bindings.size(), 1u);
    const std::string text = srv.bindings[0];
    const int port = port_of(text);
    binding_guard authed{binding(text, true)}, plain{binding(text, false)};
    probe::caller c;
    ASSERT_EQ(probe::whoami(authed.b, client_if, c), rpc_s_ok);
    EXPECT_EQ(c.principal, "/.../test.cell/alice");
    srv.p->stop(SIGKILL);

    // whoever binds the port next, at the address, the wildcard, or IPv6's wildcard that
    // takes IPv4 too; or two sockets sharing it, the first of them root's
    struct shape {
        const char *what;
        int family;
        const char *addr;
        bool shared_with_root;
    } shapes[] = {
        {"the same address", AF_INET, "127.0.0.1", false},
        {"the wildcard", AF_INET, "0.0.0.0", false},
        {"the IPv6 wildcard", AF_INET6, "::", false},
        {"the mapped address", AF_INET6, "::ffff:127.0.0.1", false},
        {"root's socket shared with another's", AF_INET, "127.0.0.1", true},
    };
    for (const auto &s : shapes) {
        if (s.shared_with_root && tcp())
            continue; // a listening port is not shared across users
        std::unique_ptr<squatter> root_first;
        if (s.shared_with_root)
            root_first = std::make_unique<squatter>(tcp(), s.family, s.addr, port, 0);
        squatter other(tcp(), s.family, s.addr, port, nobody);
        std::string out;
        EXPECT_EQ(probe::echo(authed.b, client_if, "alice's login goes along", out), rpc_s_comm_failure) << s.what;
        EXPECT_EQ(other.received(), 0u) << s.what;
        if (root_first) {
            EXPECT_EQ(root_first->received(), 0u) << s.what;
        }
        // a call without a secret is sent as before (and reaches whoever holds the port)
        EXPECT_EQ(probe::echo(plain.b, client_if, "nothing secret", out), rpc_s_comm_failure) << s.what;
        EXPECT_GT(other.received() + (root_first ? root_first->received() : 0), 0u) << s.what;
    }

    // the server's successor on the port: calls go through again
    squatter root_only(tcp(), AF_INET, "127.0.0.1", port, 0);
    std::string out;
    EXPECT_EQ(probe::echo(authed.b, client_if, "to root", out), rpc_s_comm_failure); // not an RPC server
    EXPECT_GT(root_only.received(), 0u);
}

TEST_P(SecretPeer, OnlyTheAddressTheCallGoesToAndTheWildcardCount)
{
    auto srv = start_server(GetParam(), 4);
    ASSERT_EQ(srv.bindings.size(), 1u);
    const int port = port_of(srv.bindings[0]);
    // another user's socket on the port at another loopback address, or on IPv6's wildcard
    // taking IPv6 only, takes nothing sent to the server's own
    squatter elsewhere(tcp(), AF_INET, "127.0.0.2", port, nobody);
    squatter ipv6_only(tcp(), AF_INET6, "::", port, nobody, true);
    binding_guard authed{binding(srv.bindings[0], true)};
    std::string out;
    EXPECT_EQ(probe::echo(authed.b, client_if, "to the server", out), rpc_s_ok);
    EXPECT_EQ(out, "to the server");
    // but a call to that other address would reach it: nothing is sent
    binding_guard there{binding(with_address(srv.bindings[0], "127.0.0.2"), true)};
    EXPECT_EQ(probe::echo(there.b, client_if, "to 127.0.0.2", out), rpc_s_comm_failure);
    EXPECT_EQ(elsewhere.received(), 0u);
    EXPECT_EQ(ipv6_only.received(), 0u);
}

TEST_P(SecretPeer, ABindingMarkedWithItsServersUserSendsOnlyToThatUsersPort)
{
    auto srv = start_server(GetParam(), 4); // runs as root
    binding_guard mine{binding(srv.bindings[0], false)}, others{binding(srv.bindings[0], false)},
        both{binding(srv.bindings[0], true)};
    unsigned32 st;
    rpc_binding_set_server_user_np(mine.b, 0, &st);
    ASSERT_EQ(st, rpc_s_ok);
    rpc_binding_set_server_user_np(others.b, nobody, &st);
    rpc_binding_set_server_user_np(both.b, nobody, &st); // and authenticated: root or the store's owner
    probe::counters before, after;
    ASSERT_EQ(probe::get_counters(mine.b, client_if, before), rpc_s_ok);
    std::string out;
    EXPECT_EQ(probe::echo(mine.b, client_if, "password", out), rpc_s_ok);
    EXPECT_EQ(probe::echo(others.b, client_if, "password", out), rpc_s_comm_failure);
    EXPECT_EQ(probe::echo(both.b, client_if, "password", out), rpc_s_comm_failure);
    rpc_binding_handle_t copy;
    rpc_binding_copy(others.b, &copy, &st);
    binding_guard copied{copy};
    EXPECT_EQ(probe::echo(copied.b, client_if, "password", out), rpc_s_comm_failure);
    ASSERT_EQ(probe::get_counters(mine.b, client_if, after), rpc_s_ok);
    EXPECT_EQ(after.echoes, before.echoes + 1); // only the first reached the server
}

INSTANTIATE_TEST_SUITE_P(Transports, SecretPeer, ::testing::Values("udp", "tcp"));

// A kept connection made without the check is not used for a secret: a new one is made
// and checked.
TEST(SecretPeerKept, AConnectionMadeForAPlainCallIsNotTrustedWithALogin)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's socket";
    // a listener of another user that takes connections: the plain call connects to it
    squatter other(true, AF_INET, "127.0.0.1", 0, nobody);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(other.fd, reinterpret_cast<sockaddr *>(&sa), &len);
    std::string text = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(ntohs(sa.sin_port)) + "]";
    binding_guard plain{bind_to(text, 0)}, marked{bind_to(text, 0)};
    unsigned32 st;
    rpc_binding_set_server_user_np(marked.b, 0, &st);
    std::string out;
    EXPECT_EQ(probe::echo(plain.b, client_if, "plain", out), rpc_s_comm_failure);
    std::size_t plain_octets = other.received();
    EXPECT_GT(plain_octets, 0u);
    EXPECT_EQ(probe::echo(marked.b, client_if, "password", out), rpc_s_comm_failure);
    EXPECT_EQ(other.received(), 0u);
}

// The kernel's list, as the check reads it: the holders of a port in both families, the
// same from the diagnostics and from /proc/net.
TEST(PortHolders, TheKernelListsEverySocketOnThePortWithItsUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make another user's socket";
    for (bool stream : {false, true}) {
        squatter a(stream, AF_INET, "127.0.0.1", 0, 0);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(a.fd, reinterpret_cast<sockaddr *>(&sa), &len);
        int port = ntohs(sa.sin_port);
        // a listening port is shared by one user only: the others take other addresses
        squatter b(stream, AF_INET, stream ? "127.0.0.3" : "127.0.0.1", port, nobody);
        squatter c(stream, AF_INET6, stream ? "::1" : "::", port, nobody);
        auto t = stream ? dce::rpc::transport::tcp : dce::rpc::transport::udp;
        using holders = std::multiset<std::pair<int, std::uint32_t>>;
        const holders expected{{AF_INET, 0}, {AF_INET, nobody}, {AF_INET6, nobody}};
        std::vector<dce::rpc::bound_socket> found, from_proc;
        ASSERT_TRUE(dce::rpc::sockets_on_port(t, static_cast<std::uint16_t>(port), found));
        ASSERT_TRUE(dce::rpc::proc_sockets_on_port(t, static_cast<std::uint16_t>(port), from_proc));
        for (const auto *list : {&found, &from_proc}) {
            holders got;
            for (const auto &s : *list)
                got.insert({s.family, s.uid});
            EXPECT_EQ(got, expected) << stream;
        }
        EXPECT_EQ(dce::rpc::only_held_by(found, t, sa, {0}), stream) << "127.0.0.3 takes nothing sent to 127.0.0.1";
        EXPECT_TRUE(dce::rpc::only_held_by(found, t, sa, {0, nobody}));
        EXPECT_FALSE(dce::rpc::only_held_by(found, t, sa, {nobody}));
    }
}

// The readers of the kernel's lists, on lines and replies that are not what they should be.
TEST(SockDiagReader, ProcLinesAreReadOnlyWhenEveryFieldIsThere)
{
    struct {
        const char *line;
        int family;
        bool taken;
        std::uint16_t port;
        std::uint32_t uid;
    } cases[] = {
        {"  512: 0100007F:9C40 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534 0 31337 2 0 0", AF_INET,
         true, 40000, 65534},
        {"   0: 0000000000000000FFFF00000100007F:9C41 00000000000000000000000000000000:0000 0A 0:0 0:0 0  1000 0 1",
         AF_INET6, true, 40001, 1000},
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", AF_INET,
         false, 0, 0},
        {"  1: 0100007G:9C40 00000000:0000 07 0 0 0 12", AF_INET, false, 0, 0},         // not hexadecimal
        {"  1: 0100007F:9C4 00000000:0000 07 0 0 0 12", AF_INET, false, 0, 0},          // a port cut short
        {"  1: 0100007F:9C40 00000000:0000 07 0 0 0 4294967296", AF_INET, false, 0, 0}, // no such uid
        {"  1: 0100007F:9C40 00000000:0000 07 0 0 0", AF_INET, false, 0, 0},            // no uid
        {"  1: 0100007F:9C40 00000000:0000 07 0 0 0 12", AF_INET6, false, 0, 0},        // an IPv4 line as IPv6
    };
    for (const auto &c : cases) {
        dce::rpc::bound_socket s;
        ASSERT_EQ(dce::rpc::parse_proc_net_line(c.line, c.family, s), c.taken) << c.line;
        if (c.taken) {
            EXPECT_EQ(s.port, c.port) << c.line;
            EXPECT_EQ(s.uid, c.uid) << c.line;
        }
    }
    dce::rpc::bound_socket s;
    ASSERT_TRUE(dce::rpc::parse_proc_net_line(cases[1].line, AF_INET6, s));
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET6, s.addr.data(), text, sizeof text), "::ffff:127.0.0.1");
}

} // namespace
