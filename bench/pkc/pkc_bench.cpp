// pkc_bench [rounds]: the time of one libcertlogin sign (pkinit_cms_sign_as_req) and one
// verify (pkinit_cms_verify_as_req), beside what `openssl cms -sign -nodetach -binary`
// and `openssl cms -verify -crl_check` do per message, called through the OpenSSL
// library so that process start-up is left out. Same keys (a test PKI made at start),
// same message, same trust store and revocation list. Rounds alternate between the two;
// each prints the median of its rounds and the ratio. Any timed call that fails (or a
// verify that gives back other content) fails the benchmark.
#include <pkc/pkinit_cms.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int batch = 50;

X509 *read_cert(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    X509 *x = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr)
        std::fclose(f);
    return x;
}

EVP_PKEY *read_key(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    EVP_PKEY *k = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr)
        std::fclose(f);
    return k;
}

// the openssl command's sign: CMS_sign with the signer's certificate, DER out
std::string openssl_sign(X509 *cert, EVP_PKEY *key, const std::string &msg)
{
    BIO *in = BIO_new_mem_buf(msg.data(), static_cast<int>(msg.size()));
    CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
    BIO *out = BIO_new(BIO_s_mem());
    i2d_CMS_bio(out, cms);
    char *p = nullptr;
    long n = BIO_get_mem_data(out, &p);
    std::string der(p, static_cast<std::size_t>(n));
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return der;
}

// the openssl command's verify: DER in, CMS_verify against the store, content out
bool openssl_verify(X509_STORE *store, const std::string &der)
{
    BIO *in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    bool ok = cms != nullptr && CMS_verify(cms, nullptr, store, nullptr, out, CMS_BINARY) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double per_op_us(F f)
{
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / batch;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    char tmpl[] = "/tmp/pkcbench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string make =
        std::string("PKI_PASSWORD=bench '") + DCEHOST_SOURCE_DIR + "/platform/pki/tests/make_test_pki.sh' " + dir;
    if (std::system(make.c_str()) != 0)
        return 1;

    pkinit_cms_session_t *session = nullptr;
    if (pkinit_cms_open((dir + "/alice.epf").c_str(), "bench", (dir + "/settings.ini").c_str(), nullptr, &session) != 0)
        return 1;
    X509 *cert = read_cert(dir + "/alice.pem");
    EVP_PKEY *key = read_key(dir + "/alice.key");
    X509_STORE *store = X509_STORE_new();
    X509_STORE_load_file(store, (dir + "/ca.pem").c_str());
    X509_STORE_load_file(store, (dir + "/crl.pem").c_str());
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);

    const std::string msg(1024, 'r'); // an AS request's size
    pkinit_cms_buffer_t in{static_cast<unsigned32>(msg.size()),
                           reinterpret_cast<idl_byte *>(const_cast<char *>(msg.data()))};
    pkinit_cms_buffer_t signed_msg{0, nullptr};
    pkinit_cms_sign_as_req(session->login, &in, &signed_msg);
    std::string ours(reinterpret_cast<char *>(signed_msg.data), signed_msg.length);
    std::free(signed_msg.data);
    std::string theirs = openssl_sign(cert, key, msg);
    if (!openssl_verify(store, ours) || !openssl_verify(store, theirs)) {
        std::fprintf(stderr, "pkc_bench: the messages do not verify\n");
        return 1;
    }

    // every call's result is counted in the timed loops (a compare beside a signature's
    // cost) and checked after them: a benchmark of calls that fail measures nothing
    int failed = 0;
    std::vector<double> lib_sign, ref_sign, lib_verify, ref_verify;
    for (int r = 0; r < rounds; ++r) {
        lib_sign.push_back(per_op_us([&] {
            pkinit_cms_buffer_t out{0, nullptr};
            failed += pkinit_cms_sign_as_req(session->login, &in, &out) != 0 || out.length == 0;
            std::free(out.data);
        }));
        ref_sign.push_back(per_op_us([&] { failed += openssl_sign(cert, key, msg).empty(); }));
        lib_verify.push_back(per_op_us([&] {
            pkinit_cms_buffer_t m{static_cast<unsigned32>(theirs.size()),
                                  reinterpret_cast<idl_byte *>(const_cast<char *>(theirs.data()))},
                out{0, nullptr};
            unsigned32 word;
            failed += pkinit_cms_verify_as_req(session->login, &m, &out, &word) != 0 || out.length != msg.size() ||
                      std::memcmp(out.data, msg.data(), msg.size()) != 0;
            std::free(out.data);
        }));
        ref_verify.push_back(per_op_us([&] { failed += !openssl_verify(store, theirs); }));
    }
    if (failed != 0) {
        std::fprintf(stderr, "pkc_bench: %d of the timed signs and verifies failed\n", failed);
        return 1;
    }
    std::printf("%-8s %14s %14s %8s\n", "", "libcertlogin", "openssl cms", "ratio");
    std::printf("%-8s %11.1f us %11.1f us %8.2f\n", "sign", median(lib_sign), median(ref_sign),
                median(lib_sign) / median(ref_sign));
    std::printf("%-8s %11.1f us %11.1f us %8.2f\n", "verify", median(lib_verify), median(ref_verify),
                median(lib_verify) / median(ref_verify));
    pkinit_cms_close(session);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
