// The RPC protocols of a host, as the installation names them.
#include "cellconf/host_info.h"
#include "cellconf/listening.h"
#include "cellconf/messages.h"
#include "cellconf/system_info.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Works out which RPC protocols a host uses. GetProtocolInfo first records what the machine
// supports, then reads the configured list from the installation's file or, failing that, the
// environment, and falls back on the supported set when the list names no known protocol.
void get_prot_avail(dce_host_data *host)
{
    host->protocols_available = 0;
    std::memset(host->protseq_names, 0, sizeof host->protseq_names);
    if (ip_sockets_supported())
        host->protocols_available = PROTOCOL_TCP | PROTOCOL_UDP;
}

unsigned GetProtocolInfo(dce_cell_data *, dce_host_data *host)
{
    get_prot_avail(host);
    PutMsg(239, EndMsg);
    // Without a path there is no file to find, so the protocols field stays as it was and this
    // still counts as success.
    if (!host->dce_path[0])
        return 0;
    std::string list;
    std::ifstream file(std::string(host->dce_path) + "/etc/protseqs.rpc");
    if (std::getline(file, list)) {
        PutMsg(240, EndMsg);
    } else {
        const char *env = std::getenv("RPC_SUPPORTED_PROTSEQS");
        list = env ? env : "";
        PutMsg(241, EndMsg);
    }
    unsigned bits = 0;
    size_t at = 0;
    const char *separators = " :\t\r\n";
    // Words may be split by blanks, tabs or colons and in either case: "NCACN_IP_TCP:ncadg_ip_udp"
    // sets both bits. An unknown word is reported and skipped.
    while ((at = list.find_first_not_of(separators, at)) != std::string::npos) {
        size_t end = list.find_first_of(separators, at);
        std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end;
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "ncacn_ip_tcp")
            bits |= PROTOCOL_TCP;
        else if (word == "ncadg_ip_udp")
            bits |= PROTOCOL_UDP;
        else
            PutMsg(197, word.c_str(), EndMsg);
    }
    if (!bits)
        bits = host->protocols_available;
    if (!bits) {
        PutMsg(184, EndMsg);
        return 184;
    }
    host->protocols = static_cast<uint16_t>(bits);
    _adapter_info *first = host->adapters;
    if (!first || gethostinfo(host, first->tcpip_name, first->tcpip_addr) != 0)
        PutMsg(185, EndMsg);
    return 0;
}
