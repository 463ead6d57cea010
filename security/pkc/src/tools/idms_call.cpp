// idms-call: asks certmapd which principal a certificate belongs to, as the security
// service does.
//   idms-call [-p principal -k keytable | -c] [-e entry | -b string-binding] certificate
// The certificate is a DER file. The server is found through the namespace entry
// (default: the group /.:/idms) or the string binding. With -p the call is made under
// that principal's login from the key table, with -c under the caller's own login (the
// one KRB5CCNAME names); without either, unauthenticated.
// Prints "<status in hex> <principal>"; exit 0 when the status is 0.
#include <pkc/idms_if.h>

#include <dce/dce_error.h>
#include <dce/rpc.h>
#include <dce/sec_login.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

unsigned_char_p_t uc(const char *s) { return reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(s)); }

int usage()
{
    std::fputs("usage: idms-call [-p principal -k keytable | -c] [-e entry | -b string-binding] certificate\n", stderr);
    return 2;
}

int fail(const char *what, unsigned32 st)
{
    unsigned char text[dce_c_error_string_len];
    int ignored;
    dce_error_inq_text(st, text, &ignored);
    std::fprintf(stderr, "idms-call: %s: %s\n", what, text);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *principal = nullptr, *keytable = nullptr, *entry = "/.:/idms", *binding_text = nullptr;
    bool own_login = false;
    int c;
    while ((c = getopt(argc, argv, "p:k:ce:b:")) != -1) {
        switch (c) {
        case 'c':
            own_login = true;
            break;
        case 'p':
            principal = optarg;
            break;
        case 'k':
            keytable = optarg;
            break;
        case 'e':
            entry = optarg;
            break;
        case 'b':
            binding_text = optarg;
            break;
        default:
            return usage();
        }
    }
    if (optind + 1 != argc || (principal != nullptr) != (keytable != nullptr) || (own_login && principal != nullptr))
        return usage();
    std::ifstream in(argv[optind], std::ios::binary);
    if (!in)
        return fail(argv[optind], 0), 1;
    std::vector<char> der((std::istreambuf_iterator<char>(in)), {});
    if (der.size() > IDMS_CERT_MAX) {
        std::fprintf(stderr, "idms-call: %s: too large\n", argv[optind]);
        return 1;
    }

    unsigned32 st;
    rpc_binding_handle_t h = nullptr;
    if (binding_text != nullptr) {
        rpc_binding_from_string_binding(uc(binding_text), &h, &st);
        if (st != rpc_s_ok)
            return fail(binding_text, st);
    } else {
        rpc_ns_handle_t import;
        rpc_ns_binding_import_begin(rpc_c_ns_syntax_default, uc(entry), idms_v1_0_c_ifspec, nullptr, &import, &st);
        if (st == rpc_s_ok)
            rpc_ns_binding_import_next(import, &h, &st);
        unsigned32 ignored;
        rpc_ns_binding_import_done(&import, &ignored);
        if (st != rpc_s_ok)
            return fail(entry, st);
    }

    sec_login_handle_t login = nullptr;
    if (principal != nullptr) {
        error_status_t est;
        unsigned32 kvno = 0;
        boolean32 reset = 0;
        sec_login_auth_src_t src;
        if (!sec_login_setup_identity(uc(principal), sec_login_no_flags, &login, &est) ||
            !sec_login_valid_from_keytable(login, rpc_c_authn_dce_secret, const_cast<char *>(keytable), 0, &kvno,
                                           &reset, &src, &est))
            return fail(principal, est);
        rpc_binding_set_auth_info(h, nullptr, rpc_c_protect_level_default, rpc_c_authn_dce_secret, login,
                                  rpc_c_authz_name, &st);
        if (st != rpc_s_ok)
            return fail("rpc_binding_set_auth_info", st);
    }

    if (own_login) {
        rpc_binding_set_auth_info(h, nullptr, rpc_c_protect_level_default, rpc_c_authn_dce_secret, nullptr,
                                  rpc_c_authz_name, &st);
        if (st != rpc_s_ok)
            return fail("rpc_binding_set_auth_info", st);
    }

    auto *cert = static_cast<idms_cert_t *>(std::calloc(1, IDMS_CERT_SIZE(der.size())));
    if (cert == nullptr)
        return 1;
    cert->length = static_cast<idl_ulong_int>(der.size());
    if (!der.empty())
        std::memcpy(cert->data, der.data(), der.size());
    idl_char name[IDMS_PRINCIPAL_MAX + 1];
    error_status_t status = 0;
    rsec_idms_x509_to_user(h, cert, name, &status);
    std::free(cert);

    std::printf("0x%08lx %s\n", static_cast<unsigned long>(status), reinterpret_cast<char *>(name));
    rpc_binding_free(&h, &st);
    if (login != nullptr) {
        error_status_t est;
        sec_login_purge_context(&login, &est);
    }
    return status == 0 ? 0 : 1;
}
