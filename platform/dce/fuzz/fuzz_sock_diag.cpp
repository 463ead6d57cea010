// The kernel's lists of sockets decide where a secret may go: a netlink dump reply and
// the lines of /proc/net are read without reading past them, and a socket is taken only
// with a family the check knows.
#include "rpc/sock_diag.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // the first octet picks the reader and the sequence number the reply must carry
    const std::uint8_t pick = data[0];
    ++data;
    --size;
    std::vector<dce::rpc::bound_socket> out;
    if (pick & 1) {
        std::vector<std::uint8_t> copy(data, data + size); // exactly size octets: no slack to read
        dce::rpc::parse_diag_reply(copy.data(), copy.size(), pick >> 1, out);
        for (const auto &s : out)
            if (s.family != AF_INET && s.family != AF_INET6)
                std::abort();
    } else {
        std::string text(reinterpret_cast<const char *>(data), size);
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            dce::rpc::bound_socket s;
            if (dce::rpc::parse_proc_net_line(line, (pick & 2) ? AF_INET6 : AF_INET, s) && s.family == 0)
                std::abort();
            if (nl == std::string::npos)
                break;
            at = nl + 1;
        }
    }
    return 0;
}
