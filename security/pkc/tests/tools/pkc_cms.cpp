// pkc-cms: libcertlogin from the command line (a test and demonstration tool).
//   pkc-cms sign    <profile> <settings> <password file>               < data > message
//   pkc-cms verify  <profile> <settings> <password file>               < message > data
//   pkc-cms reply   <profile> <settings> <password file> <request file> < data > reply
//   pkc-cms open    <profile> <settings> <password file>               < reply > data
// "reply" verifies the request first and encrypts the reply for its signer. Messages
// are DER. Exit 0, or 1 with the status text on standard error.
#include <pkc/pkinit_cms.h>

#include <dce/dce_msg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

int fail(error_status_t st)
{
    unsigned32 ignored;
    unsigned char *text = dce_msg_get_msg(st, &ignored);
    std::fprintf(stderr, "pkc-cms: 0x%08lx %s\n", static_cast<unsigned long>(st),
                 text != nullptr ? reinterpret_cast<char *>(text) : "");
    std::free(text);
    return 1;
}

std::string read_all(std::istream &in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

pkinit_cms_buffer_t buffer(const std::string &s)
{
    return {static_cast<unsigned32>(s.size()), reinterpret_cast<idl_byte *>(const_cast<char *>(s.data()))};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || (std::strcmp(argv[1], "reply") == 0) != (argc == 6)) {
        std::fputs("usage: pkc-cms sign|verify|reply|open <profile> <settings> <password file> [request]\n", stderr);
        return 2;
    }
    std::ifstream pw_file(argv[4]);
    std::string password;
    std::getline(pw_file, password);
    pkinit_cms_session_t *session = nullptr;
    error_status_t st = pkinit_cms_open(argv[2], password.c_str(), argv[3], nullptr, &session);
    explicit_bzero(password.data(), password.size());
    if (st != 0)
        return fail(st);
    std::string input = read_all(std::cin);
    pkinit_cms_buffer_t in = buffer(input), out{0, nullptr};
    std::string op = argv[1];
    unsigned32 word;
    if (op == "sign")
        st = pkinit_cms_sign_as_req(session->login, &in, &out);
    else if (op == "verify")
        st = pkinit_cms_verify_as_req(session->login, &in, &out, &word);
    else if (op == "open")
        st = pkinit_cms_ver_dec_as_rep(session->login, &in, &out);
    else if (op == "reply") {
        std::ifstream req_file(argv[5], std::ios::binary);
        std::string request = read_all(req_file);
        pkinit_cms_buffer_t req = buffer(request), cert{0, nullptr}, content{0, nullptr};
        pkinit_cms_signer_t *signer = nullptr;
        st = pkinit_cms_verify_as_req(session->login, &req, &content, &word);
        if (st == 0)
            st = pkinit_cms_extract_cert(session->login, &req, &cert, &signer);
        if (st == 0) {
            pkinit_cms_requester_t requester{signer->name};
            st = pkinit_cms_sign_enc_as_rep(session->login, &requester, &in, &out);
            pkinit_cms_logout_ent_thread_ctx(signer->thread_login);
            std::free(signer);
        }
        std::free(cert.data);
        std::free(content.data);
    } else
        return 2;
    if (st != 0) {
        pkinit_cms_close(session);
        return fail(st);
    }
    std::cout.write(reinterpret_cast<char *>(out.data), out.length);
    std::free(out.data);
    pkinit_cms_close(session);
    return 0;
}
