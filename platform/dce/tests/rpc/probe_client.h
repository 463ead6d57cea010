// What the runtime's two-process tests share: starting probe_server, bindings to it,
// and raw datagrams for the tests that play a misbehaving client.
#pragma once

#include "peer.h"
#include "probe_if.h"
#include "rpc/packet.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using uc = unsigned_char_p_t;

// Sanitizer builds run both peers several times slower: waits that must cover the
// server's work stretch by this much (the protocol's own timers do not).
#ifdef DCEHOST_SANITIZED
constexpr int slow = 4;
#else
constexpr int slow = 1;
#endif

const std::string server_path = std::string(DCEHOST_BINARY_DIR) + "/tests/probe_server";

struct started {
    std::unique_ptr<peer> p;
    std::vector<std::string> bindings;
};

started start_server(const std::string &which, unsigned calls, bool reg = false)
{
    started s;
    std::vector<std::string> argv{server_path, which, std::to_string(calls)};
    if (reg)
        argv.push_back("register");
    s.p = std::make_unique<peer>(argv);
    for (std::string l; (l = s.p->line()) != "ready";) {
        if (l.empty()) {
            ADD_FAILURE() << "probe_server did not start";
            break;
        }
        s.bindings.push_back(l);
    }
    return s;
}

rpc_binding_handle_t bind_to(const std::string &text, unsigned timeout = rpc_c_binding_default_timeout)
{
    rpc_binding_handle_t b = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding((uc)text.c_str(), &b, &st);
    EXPECT_EQ(st, rpc_s_ok) << text;
    rpc_mgmt_set_com_timeout(b, timeout, &st);
    return b;
}

struct binding_guard {
    rpc_binding_handle_t b;
    ~binding_guard()
    {
        unsigned32 st;
        if (b)
            rpc_binding_free(&b, &st);
    }
};

const rpc_if_rep_t client_if = probe::client_ifspec(1, 2);

struct raw_udp {
    int fd;
    sockaddr_in to{};
    explicit raw_udp(const std::string &binding)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        auto open = binding.find('['), close = binding.find(']');
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(binding.substr(open + 1, close - open - 1))));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    }
    ~raw_udp() { close(fd); }
    void send(const std::vector<std::uint8_t> &p) { sendto(fd, p.data(), p.size(), 0, (sockaddr *)&to, sizeof to); }
    // The next packet of ours, or false after `wait`. A packet that is due is waited for long
    // (a loaded machine may be slow to send it); a check that nothing comes waits briefly
    // (waiting less can only let it pass, never fail).
    static constexpr std::chrono::milliseconds due{10000 * slow}, none{500 * slow};
    bool receive(dce::rpc::header &h, std::chrono::milliseconds wait = due)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1)
            return false;
        std::vector<std::uint8_t> buf(70000);
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        return n > 0 &&
               dce::rpc::decode_header(buf.data(), static_cast<std::size_t>(n), h) == dce::rpc::parse_result::ok;
    }
};

dce::rpc::header request_header(unsigned32 opnum, std::uint32_t seq)
{
    dce::rpc::header h;
    unsigned32 st;
    uuid_create(&h.activity, &st);
    h.seq = seq;
    h.if_uuid = client_if.id;
    h.if_major = 1;
    h.if_minor = 2;
    h.opnum = opnum;
    return h;
}

} // namespace
