// bindaddr: the IPv4 network address inside an RPC string binding.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <dce/dce_error.h>
#include <dce/rpc.h>

namespace {

// The first IPv4 address of the local host, dotted, or empty when it has none.
std::string LocalHostAddress(std::string *host)
{
    char name[256] = {};
    // The name goes to the caller before the lookup, so main can name the host even when no
    // address is found; a failed gethostname leaves it empty.
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    *host = name;
    struct hostent entry = {};
    struct hostent *found = nullptr;
    // The address list found below points into this buffer, so the bytes must be formatted before
    // the function returns.
    char work[16384];
    int herr = 0;
    // Exactly four bytes are read below, hence the checks on family and length as well as on the
    // result pointer.
    if (gethostbyname_r(name, &entry, work, sizeof work, &found, &herr) != 0 || !found ||
        found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list || !found->h_addr_list[0])
        return "";
    const auto *b = reinterpret_cast<const unsigned char *>(found->h_addr_list[0]);
    char dotted[17];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return dotted;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("Usage: %s <string-binding>\n", argv[0]);
        std::printf("  <string-binding> : String binding to be inspected\n");
        return 1;
    }
    unsigned_char_p_t protseq = nullptr, netaddr = nullptr;
    unsigned32 st = 0;
    rpc_string_binding_parse(reinterpret_cast<unsigned_char_p_t>(argv[1]), nullptr, &protseq, &netaddr, nullptr,
                             nullptr, &st);
    if (st != rpc_s_ok) {
        unsigned char text[1024] = {};
        int ignored = 0;
        dce_error_inq_text(st, text, &ignored);
        std::printf("ERROR: %s\n", reinterpret_cast<char *>(text));
        return 1;
    }
    // Both parts are copied because the RPC runtime's strings are freed next; a null part becomes
    // empty text.
    std::string ps = protseq ? reinterpret_cast<char *>(protseq) : "";
    std::string addr = netaddr ? reinterpret_cast<char *>(netaddr) : "";
    rpc_string_free(&protseq, &st);
    rpc_string_free(&netaddr, &st);

    if (!addr.empty()) {
        if (inet_addr(addr.c_str()) == INADDR_NONE) {
            std::printf("ERROR: Network address \"%s\" not in valid IP format\n", addr.c_str());
            return 1;
        }
        std::printf("%s\n", addr.c_str());
        return 0;
    }
    // Only the local-socket protocol may lack an address, since its peer is on this machine; the
    // host's own address then stands in.
    if (ps != "ncacn_unix_stream") {
        std::printf("ERROR: Protocol Sequence \"%s\" with no netaddr not understood\n", ps.c_str());
        return 1;
    }
    std::string host;
    std::string local = LocalHostAddress(&host);
    if (local.empty()) {
        std::printf("ERROR: Could not get IP address of local host \"%s\"\n", host.c_str());
        return 1;
    }
    std::printf("%s\n", local.c_str());
    return 0;
}
