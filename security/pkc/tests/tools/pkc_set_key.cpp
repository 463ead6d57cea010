// pkc-set-key <key table> <principal> <version>: writes the principal's DES key, read as
// 16 hex digits from standard input, into the key table (a test and demonstration tool).
#include <dce/rpc.h>
#include <dce/sec_key_mgmt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: pkc-set-key <key table> <principal> <version> < hex-key\n", stderr);
        return 2;
    }
    char hex[64] = "";
    if (std::fgets(hex, sizeof hex, stdin) == nullptr || std::strlen(hex) < 16) {
        std::fputs("pkc-set-key: 16 hex digits expected on standard input\n", stderr);
        return 2;
    }
    sec_passwd_rec_t rec{};
    rec.key.key_type = sec_passwd_des;
    for (int i = 0; i < 8; ++i) {
        char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        rec.key.tagged_union.des_key[i] = static_cast<unsigned char>(std::strtoul(byte, nullptr, 16));
    }
    explicit_bzero(hex, sizeof hex);
    error_status_t st;
    sec_key_mgmt_set_key(rpc_c_authn_dce_secret, argv[1], reinterpret_cast<idl_char *>(argv[2]),
                         static_cast<unsigned32>(std::atoi(argv[3])), &rec, &st);
    explicit_bzero(&rec, sizeof rec);
    if (st != 0) {
        std::fprintf(stderr, "pkc-set-key: status 0x%08lx\n", static_cast<unsigned long>(st));
        return 1;
    }
    return 0;
}
