// The toolkit on its own: profile logins, what unprotect refuses and why, name lists
// and the directory, certificate fields; messages checked by the openssl command.
#include <pki/et_toolkit.h>

#include "pki_test_support.h"

#include <cstring>

using pkitest::file;

namespace {

// Exercises the toolkit against the test PKI, with the openssl command as an independent peer: it
// verifies and decrypts messages made here and signs messages that are read here. Login ties a
// toolkit login to a scope and keeps the result for the test to check, while protect and unprotect
// each run a whole start-to-end operation in one call. The tests share one directory and reuse
// file names in it, so a file's content is valid only until the next helper writes it.
struct Login {
    explicit Login(const std::string &who, const std::string &ini = file("settings.ini"))
    {
        result = ETLogin(&ctx, file(who + ".epf").c_str(), pkitest::password, ini.c_str());
    }
    // ETLogin leaves ctx null when it fails, and ETLogout accepts null, so a refused login needs
    // no special case.
    ~Login() { ETLogout(ctx); }
    ETLoginContext ctx = nullptr;
    ETResult result;
};

// Runs start, data and end in that order. The checks are EXPECTs, so a failing step is reported
// but the later ones still run.
std::string protect(ETLoginContext l, const std::string &data, int mode = ET_PROTECT_SIGN)
{
    ETProtectParams params{mode, "text/plain", ET_PROTECT_DEFAULT_FLAGS, 1};
    ETOperation op = nullptr;
    EXPECT_EQ(ETStartProtect(l, &params, &op), ET_OK);
    EXPECT_EQ(ETProtect(op, reinterpret_cast<const uint8_t *>(data.data()), data.size()), ET_OK);
    uint8_t *out = nullptr;
    size_t n = 0;
    EXPECT_EQ(ETEndProtect(op, &out, &n), ET_OK);
    // The bytes are copied by length, since DER holds zero bytes, and before the toolkit's buffer
    // is freed.
    std::string s(reinterpret_cast<char *>(out), n);
    ETFreeBuffer(out);
    return s;
}

// Returns the first result that is not ET_OK, from either the start or the end. content and info
// are optional, and content is written only on success.
ETResult unprotect(ETLoginContext l, const std::string &msg, std::string *content = nullptr,
                   ETUnprotectInfo *info = nullptr)
{
    ETOperation op = nullptr;
    ETResult r = ETStartUnprotect(l, reinterpret_cast<const uint8_t *>(msg.data()), msg.size(), &op);
    if (r != ET_OK)
        return r;
    uint8_t *out = nullptr;
    size_t n = 0;
    r = ETEndUnprotect(op, &out, &n, info);
    if (r == ET_OK && content != nullptr)
        content->assign(reinterpret_cast<char *>(out), n);
    ETFreeBuffer(out);
    return r;
}

// a message signed by the openssl command with who's key
std::string openssl_signed(const std::string &who, const std::string &data)
{
    pkitest::spill(file("in.txt"), data);
    // -binary keeps line endings as they are, -nodetach puts the data inside the message, and DER
    // is the form handed to unprotect.
    EXPECT_EQ(
        pkitest::openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", file("in.txt"), "-signer",
                          file(who + ".pem"), "-inkey", file(who + ".key"), "-out", file("signed.der")}),
        0);
    return pkitest::slurp(file("signed.der"));
}

TEST(Toolkit, ProfileLoginsTellTheirFailures)
{
    Login alice("alice");
    EXPECT_EQ(alice.result, ET_OK);
    ETLoginContext l = nullptr;
    EXPECT_EQ(ETLogin(&l, file("alice.epf").c_str(), "wrong", file("settings.ini").c_str()), ET_E_BAD_PASSWORD);
    EXPECT_EQ(ETLogin(&l, file("nobody.epf").c_str(), pkitest::password, file("settings.ini").c_str()), ET_E_NO_KEYS);
    // A PEM certificate exists and is readable but is not DER PKCS#12, so it gives the same result
    // as a missing file.
    EXPECT_EQ(ETLogin(&l, file("alice.pem").c_str(), pkitest::password, file("settings.ini").c_str()), ET_E_NO_KEYS);
    // Everything but ClientType is present; the settings are checked before the profile is opened,
    // so the correct password makes no difference.
    pkitest::spill(file("no-type.ini"), "CAFile=" + file("ca.pem") + "\n");
    EXPECT_EQ(ETLogin(&l, file("alice.epf").c_str(), pkitest::password, file("no-type.ini").c_str()),
              ET_E_NO_CLIENT_TYPE);
    // ETLogin clears the handle before its other checks, so none of the four refusals leaves a
    // login behind.
    EXPECT_EQ(l, nullptr);
    int type = 0;
    EXPECT_EQ(ETQueryClientType(file("settings.ini").c_str(), &type), ET_OK);
    EXPECT_EQ(type, 3);

    // a thread login shares the profile: it reads what the first login signs
    ETThreadLoginContext thr = nullptr;
    ASSERT_EQ(ETGetThreadLoginContext(alice.ctx, &thr), ET_OK);
    ETLoginContext per_call = nullptr;
    ASSERT_EQ(ETThreadLogin(thr, &per_call), ET_OK);
    std::string content;
    EXPECT_EQ(unprotect(per_call, protect(alice.ctx, "hello"), &content), ET_OK);
    EXPECT_EQ(content, "hello");
    ETLogout(per_call);
}

TEST(Toolkit, SignedMessagesAreRealCms)
{
    Login alice("alice"), bob("bob");
    pkitest::spill(file("ours.der"), protect(alice.ctx, "request body"));
    EXPECT_EQ(pkitest::openssl({"cms", "-verify", "-inform", "DER", "-in", file("ours.der"), "-CAfile", file("ca.pem"),
                                "-out", file("out.txt")}),
              0);
    EXPECT_EQ(pkitest::slurp(file("out.txt")), "request body");

    std::string content;
    ETUnprotectInfo info{};
    EXPECT_EQ(unprotect(bob.ctx, openssl_signed("alice", "theirs"), &content, &info), ET_OK);
    EXPECT_EQ(content, "theirs");
    EXPECT_STREQ(info.signer, "CN=alice,O=Test Cell");
    int n = 0;
    EXPECT_EQ(ETGetNumberOfCertificates(bob.ctx, &n), ET_OK);
    // The openssl command includes the signer's certificate in the message by default, and that
    // single one is what is counted.
    EXPECT_EQ(n, 1);
}

TEST(Toolkit, UnprotectRefusesWhatItCannotTrust)
{
    Login bob("bob");
    std::string good = openssl_signed("alice", "payload");
    std::string tampered = good;
    // Flips the lowest bit of the first letter, 'p' to 'q'. The length stays the same, so the DER
    // still parses and only the signature check can fail.
    tampered[tampered.find("payload")] ^= 1;

    // gone.pem is never made. ETLogin ignores a revocation list it cannot load, so this login
    // succeeds and the lack shows only when a signer is checked.
    pkitest::spill(file("no-crl.ini"),
                   "ClientType=3\nCAFile=" + file("ca.pem") + "\nCRLFile=" + file("gone.pem") + "\n");
    Login stale("bob", file("no-crl.ini"));
    ASSERT_EQ(stale.result, ET_OK);

    // Half a message and a message with one byte too many are decoding errors, whereas plain text
    // and empty input are not taken for a message at all.
    struct {
        const char *what;
        ETLoginContext login;
        std::string message;
        ETResult want;
    } cases[] = {
        {"tampered content", bob.ctx, tampered, ET_E_SIGNATURE},
        {"expired signer", bob.ctx, openssl_signed("expired", "x"), ET_E_SIGNATURE},
        {"revoked signer", bob.ctx, openssl_signed("revoked", "x"), ET_E_SIGNATURE},
        {"revocation list missing", stale.ctx, good, ET_E_CRL_UNAVAILABLE},
        {"not a message", bob.ctx, "plain text", ET_E_BAD_PKCS7},
        {"truncated", bob.ctx, good.substr(0, good.size() / 2), ET_E_ASN1_DECODE},
        {"trailing bytes", bob.ctx, good + "x", ET_E_ASN1_DECODE},
        {"empty", bob.ctx, "", ET_E_BAD_PKCS7},
    };
    for (auto &c : cases)
        EXPECT_EQ(unprotect(c.login, c.message), c.want) << c.what;
    // The unaltered message passes on the same login, which shows that the refusals came from the
    // inputs and that they left the login usable.
    EXPECT_EQ(unprotect(bob.ctx, good), ET_OK);
}

TEST(Toolkit, EncryptsForValidatedRecipientsOnly)
{
    Login alice("alice"), bob("bob"), server("server");
    // names get their certificates from the directory; a name without one fails to list 2
    int index = 0;
    ASSERT_EQ(ETAddName(alice.ctx, 1, "CN=bob,O=Test Cell", &index), ET_OK);
    ASSERT_EQ(ETAddName(alice.ctx, 1, "CN=carol,O=Test Cell", &index), ET_OK);
    EXPECT_EQ(ETValidateRecipients(alice.ctx, 1), ET_E_NAME_NOT_FOUND);
    int n1 = 0, n2 = 0, reason = 0;
    ETGetNumberOfNames(alice.ctx, 1, &n1);
    ETGetNumberOfNames(alice.ctx, 2, &n2);
    // Of the two names added, bob stays in list 1 and carol is moved to list 2, where she is entry
    // 0.
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(ETGetValidateFailReason(alice.ctx, 2, 0, &reason), ET_OK);
    EXPECT_EQ(reason, ET_E_NAME_NOT_FOUND);

    pkitest::spill(file("enc.der"), protect(alice.ctx, "for bob", ET_PROTECT_SIGN_ENCRYPT));
    // Decrypting yields another DER message, the signed one, which is verified in a second step.
    // This is an ASSERT because that step needs inner.der.
    ASSERT_EQ(pkitest::openssl({"cms", "-decrypt", "-inform", "DER", "-in", file("enc.der"), "-recip", file("bob.pem"),
                                "-inkey", file("bob.key"), "-out", file("inner.der")}),
              0);
    EXPECT_EQ(pkitest::openssl({"cms", "-verify", "-inform", "DER", "-in", file("inner.der"), "-CAfile", file("ca.pem"),
                                "-out", file("out.txt")}),
              0);
    EXPECT_EQ(pkitest::slurp(file("out.txt")), "for bob");

    std::string msg = pkitest::slurp(file("enc.der")), content;
    ETUnprotectInfo info{};
    EXPECT_EQ(unprotect(bob.ctx, msg, &content, &info), ET_OK);
    EXPECT_EQ(content, "for bob");
    EXPECT_EQ(info.encrypted, 1);
    // The server has a working key pair of its own but was not named as a recipient, so the
    // refusal is about the message and not the login.
    EXPECT_EQ(unprotect(server.ctx, msg), ET_E_NOT_RECIPIENT);
}

TEST(Toolkit, DirectoryEntriesAndCertificateFields)
{
    Login server("server");
    const char *attrs[] = {"dcePrincipal", nullptr};
    EXPECT_EQ(ETDirectorySearch(server.ctx, "objectclass=*", "CN=alice,O=Test Cell", attrs, 0, 0), ET_OK);
    char value[1024];
    EXPECT_EQ(ETGetAttributeValue(server.ctx, 0, 0, 0, 0, value, sizeof value), ET_OK);
    EXPECT_STREQ(value, "alice");
    // Emptying list 0 keeps the next lookup at index 0 from being answered by alice's entry.
    ETResetNameList(server.ctx, 0);
    EXPECT_EQ(ETDirectorySearch(server.ctx, "objectclass=*", "CN=bob,O=Test Cell", attrs, 0, 0), ET_OK);
    // The search finds bob, but his entry has no value for the attribute asked for, so the value
    // index is out of range.
    EXPECT_EQ(ETGetAttributeValue(server.ctx, 0, 0, 0, 0, value, sizeof value), ET_E_INDEX);
    EXPECT_EQ(ETDirectorySearch(server.ctx, "objectclass=*", "CN=nobody,O=Test Cell", attrs, 0, 0),
              ET_E_NAME_NOT_FOUND);
    // The entry exists, so the result comes from the filter, not from the name.
    EXPECT_EQ(ETDirectorySearch(server.ctx, "(uid=*)", "CN=alice,O=Test Cell", attrs, 0, 0), ET_E_BAD_VALUE);

    std::string der = pkitest::slurp(file("alice.der"));
    // The buffer only points into der, which must stay unchanged while buf is in use.
    ETBuffer buf{static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t *>(der.data())};
    ASSERT_EQ(ETLoadCertificate(server.ctx, &buf, 0), ET_OK);
    ETCertificate cert = nullptr;
    ASSERT_EQ(ETGetCertificate(server.ctx, &cert), ET_OK);
    char text[256];
    EXPECT_EQ(ETGetCertSubject(cert, text, sizeof text), ET_OK);
    EXPECT_STREQ(text, "CN=alice,O=Test Cell");
    EXPECT_EQ(ETGetCertSubjectCommonName(cert, text, sizeof text), ET_OK);
    EXPECT_STREQ(text, "alice");
    // Eight bytes leave room for seven characters and the terminator: exactly "CN=Test".
    EXPECT_EQ(ETGetCertIssuer(cert, text, 8), ET_E_TRUNCATED);
    EXPECT_STREQ(text, "CN=Test");
    long serial = 0;
    EXPECT_EQ(ETGetCertSerialNumber(cert, &serial), ET_OK);
    EXPECT_EQ(serial, 0x1000);
    const uint8_t *enc = nullptr;
    size_t len = 0;
    EXPECT_EQ(ETGetCertEncoding(cert, &enc, &len), ET_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(enc), len), der);
    ETFreeCertificate(cert);

    // The outer DER length now promises one byte more than the buffer offers.
    buf.length -= 1;
    EXPECT_EQ(ETLoadCertificate(server.ctx, &buf, 0), ET_E_ASN1_DECODE);
}

} // namespace
