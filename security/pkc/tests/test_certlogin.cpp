// libcertlogin's message operations against the openssl command, both ways, and what
// they refuse with which status.
#include "certlogin_test_support.h"

#include <thread>

using namespace pkctest;

namespace {

// Signs data as who with the openssl command and returns the DER message. -nodetach keeps the
// content in the message in clear, which is what lets the tests find and alter it; -binary stops
// openssl from converting line ends. Each call overwrites req.txt and req.der, so the result is
// read back before returning. A failing command is only recorded, and the function goes on.
std::string openssl_sign(const std::string &who, const std::string &data, bool with_ca = false)
{
    pkitest::spill(file("req.txt"), data);
    std::vector<std::string> args{
        "cms",           "-sign",   "-binary",          "-nodetach", "-outform",         "DER",  "-in",
        file("req.txt"), "-signer", file(who + ".pem"), "-inkey",    file(who + ".key"), "-out", file("req.der")};
    if (with_ca) {
        args.push_back("-certfile");
        args.push_back(file("ca.pem"));
    }
    EXPECT_EQ(pkitest::openssl(args), 0);
    return pkitest::slurp(file("req.der"));
}

// the reply as the requester reads it with the openssl command: decrypt, then verify
bool openssl_open_reply(const std::string &reply, const std::string &who, std::string *content)
{
    pkitest::spill(file("rep.der"), reply);
    if (pkitest::openssl({"cms", "-decrypt", "-inform", "DER", "-in", file("rep.der"), "-recip", file(who + ".pem"),
                          "-inkey", file(who + ".key"), "-out", file("rep.inner")}) != 0)
        return false;
    // Decrypting yields another signed message, not the content: this step checks its signer
    // against ca.pem and writes the bare text. When either step fails, *content keeps its earlier
    // value.
    if (pkitest::openssl({"cms", "-verify", "-inform", "DER", "-in", file("rep.inner"), "-CAfile", file("ca.pem"),
                          "-out", file("rep.txt")}) != 0)
        return false;
    *content = pkitest::slurp(file("rep.txt"));
    return true;
}

// Runs the library's request check and hands back its status, leaving the caller to decide which
// one is right. The output buffer is emptied through take() on refusal too, so *content is always
// replaced.
error_status_t verify(ETLoginContext login, const std::string &msg, std::string *content = nullptr)
{
    pkinit_cms_buffer_t m = in(msg), out{0, nullptr};
    // Starts at a value other than 0, so the check below shows that the call wrote it, whether it
    // accepted the message or not.
    unsigned32 word = 7;
    error_status_t st = pkinit_cms_verify_as_req(login, &m, &out, &word);
    EXPECT_EQ(word, 0u);
    std::string s = take(out);
    if (content != nullptr)
        *content = s;
    return st;
}

// Signs data and encrypts it for the requester with this subject name; want is the status
// expected. Where success is wanted, the tests first have verify() accept a message from that
// requester on the same login and thread, and that order has to stay.
std::string reply_to(ETLoginContext login, const char *requester, const std::string &data, error_status_t want = 0)
{
    pkinit_cms_requester_t who{const_cast<char *>(requester)};
    pkinit_cms_buffer_t d = in(data), out{0, nullptr};
    EXPECT_EQ(pkinit_cms_sign_enc_as_rep(login, &who, &d, &out), want);
    return take(out);
}

// Pairs the library with openssl in both roles, since a mistake shared by the library's own writer
// and reader would go unseen if it only read back its own messages.
TEST(CertLogin, RequestsAndRepliesAreReadByTheOpensslCommandBothWays)
{
    Session server("server"), alice("alice");
    ASSERT_EQ(server.status, 0u);
    ASSERT_EQ(alice.status, 0u);

    // the client signs its request; openssl verifies it
    const std::string request = "AS request";
    pkinit_cms_buffer_t req = in(request), signed_req{0, nullptr};
    ASSERT_EQ(pkinit_cms_sign_as_req(alice.login(), &req, &signed_req), 0u);
    pkitest::spill(file("ours.der"), take(signed_req));
    EXPECT_EQ(pkitest::openssl({"cms", "-verify", "-inform", "DER", "-in", file("ours.der"), "-CAfile", file("ca.pem"),
                                "-out", file("ours.txt")}),
              0);
    EXPECT_EQ(pkitest::slurp(file("ours.txt")), "AS request");

    // a request signed by openssl is verified; the reply is encrypted for its signer
    std::string content;
    // Has to precede reply_to(): the request verified here is what introduces alice to the session
    // as a requester.
    ASSERT_EQ(verify(server.login(), openssl_sign("alice", "from openssl"), &content), 0u);
    EXPECT_EQ(content, "from openssl");
    std::string reply = reply_to(server.login(), "CN=alice,O=Test Cell", "AS reply");
    ASSERT_TRUE(openssl_open_reply(reply, "alice", &content));
    EXPECT_EQ(content, "AS reply");

    // the reply is read back by the client through the library
    pkinit_cms_buffer_t r = in(reply), plain{0, nullptr};
    ASSERT_EQ(pkinit_cms_ver_dec_as_rep(alice.login(), &r, &plain), 0u);
    EXPECT_EQ(take(plain), "AS reply");

    // and a reply signed and encrypted by openssl
    pkitest::spill(file("srv.txt"), "openssl reply");
    ASSERT_EQ(pkitest::openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", file("srv.txt"),
                                "-signer", file("server.pem"), "-inkey", file("server.key"), "-out", file("srv.der")}),
              0);
    // The signed message is what gets encrypted, the same nesting that openssl_open_reply()
    // undoes. Only alice.pem is given, so only alice's key opens it.
    ASSERT_EQ(pkitest::openssl({"cms", "-encrypt", "-binary", "-aes256", "-outform", "DER", "-in", file("srv.der"),
                                "-out", file("srv.enc"), file("alice.pem")}),
              0);
    std::string enc = pkitest::slurp(file("srv.enc"));
    pkinit_cms_buffer_t e = in(enc);
    // take() set plain back to {0, nullptr} after the first reply, so it can serve as an output
    // again.
    ASSERT_EQ(pkinit_cms_ver_dec_as_rep(alice.login(), &e, &plain), 0u);
    EXPECT_EQ(take(plain), "openssl reply");
}

TEST(CertLogin, RefusalsCarryTheirStatus)
{
    Session server("server"), bob("bob");
    std::string good = openssl_sign("alice", "request");
    std::string tampered = good;
    // Flips one bit of the content, 'r' (0x72) to 'R' (0x52). The length and the DER structure
    // stay intact, so only the signature check can notice.
    tampered[tampered.find("request")] ^= 0x20;
    // Shows that the untouched message is accepted, so the tampered one fails for its changed byte
    // alone; it also lets the next line reply to alice.
    ASSERT_EQ(verify(server.login(), good), 0u);
    std::string for_alice = reply_to(server.login(), "CN=alice,O=Test Cell", "reply");

    // Every message goes to the reply reader in bob's session, even those that are signed but not
    // encrypted. The two malformed ones differ: "GET /" does not begin with the DER sequence tag
    // 0x30, while the first 40 bytes of a good message begin properly and then end before their
    // stated lengths.
    struct {
        const char *what;
        std::string message;
        error_status_t want;
    } cases[] = {
        {"tampered", tampered, pkc_s_signature_failed},
        {"expired signer", openssl_sign("expired", "x"), pkc_s_signature_failed},
        {"revoked signer", openssl_sign("revoked", "x"), pkc_s_signature_failed},
        {"not cms", "GET / HTTP/1.0", pkc_s_invalid_pkcs7},
        {"cut short", good.substr(0, 40), pkc_s_asn1_decode},
        {"not a recipient", for_alice, pkc_s_not_recipient},
    };
    for (auto &c : cases) {
        pkinit_cms_buffer_t m = in(c.message), out{0, nullptr};
        EXPECT_EQ(pkinit_cms_ver_dec_as_rep(bob.login(), &m, &out), c.want) << c.what;
        EXPECT_EQ(out.data, nullptr) << c.what;
    }

    // empty inputs, and a reply for a name nobody knows
    pkinit_cms_buffer_t empty{0, nullptr}, out{0, nullptr};
    unsigned32 word;
    EXPECT_EQ(pkinit_cms_sign_as_req(bob.login(), &empty, &out), pkc_s_bad_param);
    EXPECT_EQ(pkinit_cms_verify_as_req(bob.login(), &empty, &out, &word), pkc_s_bad_param);
    EXPECT_EQ(pkinit_cms_ver_dec_as_rep(bob.login(), &empty, &out), pkc_s_bad_param);
    pkinit_cms_signer_t *signer = nullptr;
    EXPECT_EQ(pkinit_cms_extract_cert(bob.login(), &empty, &out, &signer), pkc_s_bad_param);
    // No request from carol was verified here, so there is nobody to encrypt for. The status is
    // checked inside reply_to(), and the returned string is of no interest.
    reply_to(server.login(), "CN=carol,O=Test Cell", "reply", pkc_s_name_not_found);
    EXPECT_EQ(pkinit_cms_ent_to_dce_status_svc(-1, "test", 1), pkc_s_unknown);
}

TEST(CertLogin, ExtractedCertificateIsTheSignersWhateverElseTheMessageCarries)
{
    Session server("server");
    // the CA's certificate travels with the request: the signer's is still the one returned
    std::string req = openssl_sign("alice", "request", true);
    pkinit_cms_buffer_t m = in(req), cert{0, nullptr};
    pkinit_cms_signer_t *signer = nullptr;
    ASSERT_EQ(pkinit_cms_extract_cert(server.login(), &m, &cert, &signer), 0u);
    // Compares the whole certificate byte for byte, so returning the CA's would fail.
    EXPECT_EQ(take(cert), pkitest::slurp(file("alice.der")));
    EXPECT_STREQ(signer->name, "CN=alice,O=Test Cell");
    EXPECT_EQ(signer->reserved, 0u);
    // The login hangs on the signer structure, so it is logged out before the structure is freed.
    EXPECT_EQ(pkinit_cms_logout_ent_thread_ctx(signer->thread_login), 0u);
    std::free(signer);

    std::string tampered = req;
    tampered[tampered.find("request")] ^= 1;
    // signer still holds the address freed above, so finding it null afterwards proves that a
    // refused call resets it.
    m = in(tampered);
    EXPECT_EQ(pkinit_cms_extract_cert(server.login(), &m, &cert, &signer), pkc_s_signature_failed);
    EXPECT_EQ(signer, nullptr);
}

TEST(CertLogin, AReplyGoesToTheRequesterThisThreadVerifiedNotAnotherThreads)
{
    Session server("server");
    std::string from_alice = openssl_sign("alice", "alice's request");
    std::string from_bob = openssl_sign("bob", "bob's request");
    // alice's request is verified here; bob's on another thread before alice's reply
    ASSERT_EQ(verify(server.login(), from_alice), 0u);
    std::thread other([&] { EXPECT_EQ(verify(server.login(), from_bob), 0u); });
    // Joining fixes the order: bob's is the latest request verified in the session when alice's
    // reply is made. One requester remembered per session, rather than per thread, would fail
    // here.
    other.join();
    std::string reply = reply_to(server.login(), "CN=alice,O=Test Cell", "for alice");
    std::string content;
    EXPECT_TRUE(openssl_open_reply(reply, "alice", &content));
    EXPECT_EQ(content, "for alice");
    EXPECT_FALSE(openssl_open_reply(reply, "bob", &content));
}

TEST(CertLogin, SessionsOpenFromAProfileOrSayWhyNot)
{
    pkinit_cms_session_t *s = nullptr;
    const std::string ini = file("settings.ini"), epf = file("server.epf");
    EXPECT_EQ(pkinit_cms_open(nullptr, "x", ini.c_str(), nullptr, &s), pkc_s_open_args);
    EXPECT_EQ(pkinit_cms_open(epf.c_str(), nullptr, ini.c_str(), nullptr, &s), pkc_s_open_args);
    EXPECT_EQ(pkinit_cms_open(file("absent.epf").c_str(), pkitest::password, ini.c_str(), nullptr, &s), pkc_s_unknown);
    EXPECT_EQ(pkinit_cms_open(epf.c_str(), "wrong", ini.c_str(), nullptr, &s), pkc_s_bad_password);
    EXPECT_EQ(s, nullptr);
    // a settings file that does not do is replaced by the alternative
    EXPECT_EQ(pkinit_cms_open(epf.c_str(), pkitest::password, file("absent.ini").c_str(), nullptr, &s), 0x15f52007u);
    // The same missing settings file as before, now with an alternative as the fourth argument,
    // which makes the call succeed. This is the one open here that yields a session, so the one
    // that needs closing.
    ASSERT_EQ(pkinit_cms_open(epf.c_str(), pkitest::password, file("absent.ini").c_str(), ini.c_str(), &s), 0u);
    EXPECT_STREQ(s->profile_path, epf.c_str());
    EXPECT_EQ(pkinit_cms_close(s), 0u);

    pkinit_cms_epv_t v{};
    pkinit_cms_initialize(v);
    // Samples of the table's layout: slot 1 holds the address of the mutex object, slots 3 and 12
    // hold functions. Moving one of these entries breaks the test.
    EXPECT_EQ(v[1], &pkinit_cms_mutex);
    EXPECT_EQ(v[3], reinterpret_cast<void *>(pkinit_cms_open));
    EXPECT_EQ(v[12], reinterpret_cast<void *>(pkinit_cms_logout_ent_thread_ctx));
}

} // namespace
