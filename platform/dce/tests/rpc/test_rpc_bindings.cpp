// String bindings, UUIDs, protocol sequences, towers and binding files.
#include <dce/rpc.h>
#include <dce/dce_error.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using uc = unsigned_char_p_t;

// Takes over the string and frees it, so the caller's pointer must not be used afterwards. A null
// becomes "(null)", which keeps it apart from an empty string in comparisons.
std::string str(unsigned_char_p_t s)
{
    std::string r = s ? reinterpret_cast<char *>(s) : "(null)";
    unsigned32 st;
    rpc_string_free(&s, &st);
    return r;
}

TEST(StringBinding, ComposeParseRoundTrip)
{
    // Null and empty parts are both left out of the text. Options without an endpoint still need
    // the brackets and the comma, as in [,timeout=5].
    struct {
        const char *obj, *protseq, *addr, *ep, *opt, *want;
    } cases[] = {
        {"", "ncadg_ip_udp", "", "", "", "ncadg_ip_udp:"},
        {nullptr, "ncacn_ip_tcp", "127.0.0.1", "135", nullptr, "ncacn_ip_tcp:127.0.0.1[135]"},
        {"0a1b2c3d-0000-1111-2222-333344445555", "ncadg_ip_udp", "10.1.2.3", "2001", "",
         "0a1b2c3d-0000-1111-2222-333344445555@ncadg_ip_udp:10.1.2.3[2001]"},
        {"", "ncacn_ip_tcp", "127.0.0.1", "", "timeout=5", "ncacn_ip_tcp:127.0.0.1[,timeout=5]"},
    };
    for (auto &c : cases) {
        unsigned_char_p_t sb = nullptr;
        unsigned32 st;
        rpc_string_binding_compose((uc)c.obj, (uc)c.protseq, (uc)c.addr, (uc)c.ep, (uc)c.opt, &sb, &st);
        ASSERT_EQ(st, rpc_s_ok) << c.want;
        // Copied before sb is parsed and freed, so the comparison has its own text.
        std::string text = reinterpret_cast<char *>(sb);
        EXPECT_EQ(text, c.want);
        // Each of the five results is a string of its own, and the str calls below free them one
        // by one.
        unsigned_char_p_t o, p, a, e, n;
        rpc_string_binding_parse(sb, &o, &p, &a, &e, &n, &st);
        ASSERT_EQ(st, rpc_s_ok);
        // A part missing from the text comes back as an empty string, not as null, even where null
        // was given to compose.
        EXPECT_EQ(str(o), c.obj ? c.obj : "");
        EXPECT_EQ(str(p), c.protseq);
        EXPECT_EQ(str(a), c.addr ? c.addr : "");
        EXPECT_EQ(str(e), c.ep ? c.ep : "");
        EXPECT_EQ(str(n), c.opt ? c.opt : "");
        rpc_string_free(&sb, &st);
        EXPECT_EQ(sb, nullptr);
    }
}

TEST(StringBinding, ParseTakesEndpointKeywordAndNullOutputs)
{
    unsigned_char_p_t a = nullptr, e = nullptr;
    unsigned32 st;
    // Outputs the caller does not want may be null, and [endpoint=135] means the same as [135].
    rpc_string_binding_parse((uc) "ncacn_ip_tcp:127.0.0.1[endpoint=135]", nullptr, nullptr, &a, &e, nullptr, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_EQ(str(a), "127.0.0.1");
    EXPECT_EQ(str(e), "135");
}

TEST(StringBinding, MalformedTextsAreRefused)
{
    // In order: nothing at all, no colon, no protocol sequence, a bracket never closed, one never
    // opened, nested brackets, and a blank before the bracket.
    for (const char *bad : {"", "ncadg_ip_udp", ":127.0.0.1", "ncadg_ip_udp:1.2.3.4[135", "ncadg_ip_udp:1.2.3.4]",
                            "ncadg_ip_udp:1.2.3.4[1[2]]", "ncadg_ip_udp:1.2.3.4 [135]"}) {
        unsigned_char_p_t p = nullptr;
        unsigned32 st;
        rpc_string_binding_parse((uc)bad, nullptr, &p, nullptr, nullptr, nullptr, &st);
        EXPECT_EQ(st, rpc_s_invalid_string_binding) << bad;
        // A failed parse leaves no string for the caller to free.
        EXPECT_EQ(p, nullptr);
    }
    unsigned32 st;
    unsigned_char_p_t sb = nullptr;
    // Compose checks its parts too. A bad object UUID has its own status, while an address
    // containing brackets is refused because the composed text could not be parsed back into the
    // same parts.
    rpc_string_binding_compose((uc) "not-a-uuid", (uc) "ncadg_ip_udp", nullptr, nullptr, nullptr, &sb, &st);
    EXPECT_EQ(st, uuid_s_invalid_string_uuid);
    rpc_string_binding_compose(nullptr, (uc) "ncadg_ip_udp", (uc) "1.2.3.4[9]", nullptr, nullptr, &sb, &st);
    EXPECT_EQ(st, rpc_s_invalid_string_binding);
}

TEST(Binding, FromStringCopySetObjectToString)
{
    // Tells apart a known protocol sequence that is not supported from an unknown one, and a
    // malformed text from a bad part of a well-formed one. 99999 fails because a port ends at
    // 65535. A missing address is accepted.
    struct {
        const char *text;
        unsigned32 status;
    } cases[] = {
        {"ncadg_ip_udp:127.0.0.1[2001]", rpc_s_ok},
        {"ncacn_ip_tcp:[135]", rpc_s_ok},
        {"ncacn_nb_stream:host[1]", rpc_s_protseq_not_supported},
        {"bogus:127.0.0.1", rpc_s_invalid_rpc_protseq},
        {"ncadg_ip_udp:127.0.0.1[99999]", rpc_s_invalid_endpoint_format},
        {"ncadg_ip_udp:127.0.0.1[abc]", rpc_s_invalid_endpoint_format},
        {"ncadg_ip_udp:localhost[2001]", rpc_s_ok},
        {"ncadg_ip_udp:not_an*address[1]", rpc_s_inval_net_addr},
        {"zz@ncadg_ip_udp:127.0.0.1", rpc_s_invalid_string_binding},
    };
    for (auto &c : cases) {
        rpc_binding_handle_t b = nullptr;
        unsigned32 st;
        rpc_binding_from_string_binding((uc)c.text, &b, &st);
        EXPECT_EQ(st, c.status) << c.text;
        // Compares two booleans: the handle has to be null exactly when the status is not
        // rpc_s_ok.
        EXPECT_EQ(b == nullptr, c.status != rpc_s_ok) << c.text;
        if (b)
            rpc_binding_free(&b, &st);
    }

    rpc_binding_handle_t b, copy;
    unsigned32 st;
    rpc_binding_from_string_binding((uc) "ncadg_ip_udp:127.0.0.1[2001]", &b, &st);
    rpc_binding_copy(b, &copy, &st);
    ASSERT_EQ(st, rpc_s_ok);
    uuid_t obj;
    uuid_from_string((const unsigned_char_t *)"0a1b2c3d-0000-1111-2222-333344445555", &obj, &st);
    // Set on the copy only; the texts below show that the original binding keeps no object.
    rpc_binding_set_object(copy, &obj, &st);
    unsigned_char_p_t s1, s2;
    rpc_binding_to_string_binding(b, &s1, &st);
    rpc_binding_to_string_binding(copy, &s2, &st);
    EXPECT_EQ(str(s1), "ncadg_ip_udp:127.0.0.1[2001]");
    EXPECT_EQ(str(s2), "0a1b2c3d-0000-1111-2222-333344445555@ncadg_ip_udp:127.0.0.1[2001]");
    // A null object takes the UUID away again, and the text returns to its short form.
    rpc_binding_set_object(copy, nullptr, &st);
    rpc_binding_to_string_binding(copy, &s2, &st);
    EXPECT_EQ(str(s2), "ncadg_ip_udp:127.0.0.1[2001]");
    rpc_binding_free(&b, &st);
    rpc_binding_free(&copy, &st);
    EXPECT_EQ(b, nullptr);
    // The first free set b to null, so a second one is reported as an invalid binding and does not
    // free twice.
    rpc_binding_free(&b, &st);
    EXPECT_EQ(st, rpc_s_invalid_binding);
}

TEST(Uuid, TextRoundTripCompareAndNil)
{
    unsigned32 st;
    uuid_t a, b, nil;
    uuid_create(&a, &st);
    uuid_create(&b, &st);
    uuid_create_nil(&nil, &st);
    EXPECT_FALSE(uuid_equal(&a, &b, &st));
    EXPECT_TRUE(uuid_is_nil(&nil, &st));
    EXPECT_FALSE(uuid_is_nil(&a, &st));
    EXPECT_EQ(uuid_compare(&a, &a, &st), 0);
    // Swapping the arguments has to flip the sign, whichever of the two random values is the
    // greater.
    EXPECT_EQ(uuid_compare(&a, &b, &st), -uuid_compare(&b, &a, &st));
    // A null pointer compares as the nil UUID.
    EXPECT_EQ(uuid_compare(nullptr, &nil, &st), 0);

    const char *text = "4c878280-5000-0000-0d00-028714000000";
    uuid_from_string((const unsigned_char_t *)text, &a, &st);
    ASSERT_EQ(st, uuid_s_ok);
    // The first group is time_low and the second time_mid. The fourth group, 0d00, is two single
    // octets, so its first half 0d is clock_seq_hi_and_reserved.
    EXPECT_EQ(a.time_low, 0x4c878280u);
    EXPECT_EQ(a.time_mid, 0x5000);
    EXPECT_EQ(a.clock_seq_hi_and_reserved, 0x0d);
    unsigned_char_p_t s;
    uuid_to_string(&a, &s, &st);
    EXPECT_EQ(str(s), text);
    // The same UUID in capitals. Equal values must also hash alike, or a lookup by hash would miss
    // one of them.
    uuid_from_string((const unsigned_char_t *)"4C878280-5000-0000-0D00-028714000000", &b, &st);
    EXPECT_TRUE(uuid_equal(&a, &b, &st));
    EXPECT_EQ(uuid_hash(&a, &st), uuid_hash(&b, &st));
    // Empty text is not an error but gives the nil UUID.
    uuid_from_string((const unsigned_char_t *)"", &b, &st);
    EXPECT_TRUE(uuid_is_nil(&b, &st));
    // the older dotted form of interface ids
    uuid_from_string((const unsigned_char_t *)"47b333318000.0d.00.01.dc.6c.00.00.00", &b, &st);
    ASSERT_EQ(st, uuid_s_ok);
    // The twelve leading digits split into 47b33331 and 8000, and time_hi_and_version is left 0.
    // The dotted octets follow: 0d, then 00 for the low clock octet, then the node from 01 dc on.
    EXPECT_EQ(b.time_low, 0x47b33331u);
    EXPECT_EQ(b.time_mid, 0x8000);
    EXPECT_EQ(b.time_hi_and_version, 0);
    EXPECT_EQ(b.clock_seq_hi_and_reserved, 0x0d);
    EXPECT_EQ(b.node[0], 0x01);
    EXPECT_EQ(b.node[1], 0xdc);
    uuid_from_string((const unsigned_char_t *)"47b333318000.0d.00.01.dc.6c.00.00.0g", &b, &st);
    EXPECT_EQ(st, uuid_s_invalid_string_uuid);
    // One digit short, one too many, a wrong separator, and a character that is no hex digit.
    for (const char *bad : {"4c878280-5000-0000-0d00-02871400000", "4c878280-5000-0000-0d00-0287140000000",
                            "4c878280x5000-0000-0d00-028714000000", "zc878280-5000-0000-0d00-028714000000"}) {
        uuid_from_string((const unsigned_char_t *)bad, &b, &st);
        EXPECT_EQ(st, uuid_s_invalid_string_uuid) << bad;
    }
    // Checks that the status code has a message text; es is the status of the lookup itself.
    unsigned char text_out[dce_c_error_string_len];
    int es;
    dce_error_inq_text(uuid_s_invalid_string_uuid, text_out, &es);
    EXPECT_EQ(es, 0);
}

TEST(Protseq, EnvironmentNarrowsTheOfferedSet)
{
    // The variable only selects: the third row names UDP first, yet TCP still comes first in the
    // result. A null env means the variable is unset, which offers both.
    struct {
        const char *env;
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, {"ncacn_ip_tcp", "ncadg_ip_udp"}},
        {"ncadg_ip_udp", {"ncadg_ip_udp"}},
        {"ncadg_ip_udp:ncacn_ip_tcp", {"ncacn_ip_tcp", "ncadg_ip_udp"}},
        {"ncacn_nb_stream", {}},
    };
    for (auto &c : cases) {
        if (c.env)
            setenv("RPC_SUPPORTED_PROTSEQS", c.env, 1);
        else
            unsetenv("RPC_SUPPORTED_PROTSEQS");
        rpc_protseq_vector_p_t v = nullptr;
        unsigned32 st;
        rpc_network_inq_protseqs(&v, &st);
        std::vector<std::string> got;
        // The vector may be null when nothing is offered, as in the last row.
        if (v)
            for (unsigned i = 0; i < v->count; ++i)
                got.push_back(reinterpret_cast<char *>(v->protseq[i]));
        EXPECT_EQ(got, c.want) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(st, c.want.empty() ? rpc_s_no_protseqs : rpc_s_ok);
        rpc_protseq_vector_free(&v, &st);
        // A sequence the runtime supports counts as valid only while the environment lets it
        // through.
        EXPECT_EQ(rpc_network_is_protseq_valid((uc) "ncadg_ip_udp", &st),
                  std::find(c.want.begin(), c.want.end(), "ncadg_ip_udp") != c.want.end());
    }
    // The environment belongs to the whole process, so the last row's setting would otherwise
    // reach the tests that run after this one.
    unsetenv("RPC_SUPPORTED_PROTSEQS");
    unsigned32 st;
    // A known but unsupported sequence answers false with rpc_s_ok. Only a name that is no
    // sequence at all gives an error status.
    EXPECT_FALSE(rpc_network_is_protseq_valid((uc) "ncacn_nb_stream", &st));
    EXPECT_EQ(st, rpc_s_ok);
    rpc_network_is_protseq_valid((uc) "junk", &st);
    EXPECT_EQ(st, rpc_s_invalid_rpc_protseq);
}

TEST(Protseq, LocalAddressesAreDottedIpv4WithLoopback)
{
    rpc_netaddr_vector_p_t v = nullptr;
    unsigned32 st;
    rpc_network_inq_local_netaddrs(2, &v, &st);
    ASSERT_EQ(st, rpc_s_ok);
    bool loop = false;
    for (unsigned i = 0; i < v->len; ++i) {
        std::string a = reinterpret_cast<char *>(v->netaddr[i]);
        // Finds the first character that is neither digit nor dot; npos means there is none.
        EXPECT_EQ(a.find_first_not_of("0123456789."), std::string::npos) << a;
        // Stays true once loopback has been seen, wherever it stands in the list.
        loop = loop || a == "127.0.0.1";
    }
    EXPECT_TRUE(loop);
    rpc_netaddr_vector_free(&v, &st);
    rpc_network_inq_local_netaddrs(10, &v, &st);
    EXPECT_EQ(st, rpc_s_invalid_naf_id);
}

rpc_if_rep_t some_if(unsigned16 major, unsigned16 minor)
{
    rpc_if_rep_t i{};
    i.vers = static_cast<unsigned32>(minor) << 16 | major;
    unsigned32 st;
    uuid_from_string((const unsigned_char_t *)"5bc45f35-2652-11cd-8b09-08002b3c98dd", &i.id, &st);
    return i;
}

TEST(Tower, BindingTowerBindingAndInterfaceFloor)
{
    rpc_if_rep_t ifs = some_if(2, 7);
    for (const char *text : {"ncadg_ip_udp:127.0.0.1[2001]", "ncacn_ip_tcp:10.0.0.5[135]"}) {
        rpc_binding_handle_t b, back;
        unsigned32 st;
        rpc_binding_from_string_binding((uc)text, &b, &st);
        rpc_tower_vector_p_t tv;
        rpc_tower_vector_from_binding(&ifs, b, &tv, &st);
        ASSERT_EQ(st, rpc_s_ok);
        twr_p_t t = tv->tower[0];
        // Takes the bare octets without a count; the functions used further down want the length
        // as well.
        rpc_tower_to_binding(t->tower_octet_string, &back, &st);
        ASSERT_EQ(st, rpc_s_ok);
        unsigned_char_p_t s;
        rpc_binding_to_string_binding(back, &s, &st);
        // The text returns unchanged, so the interface stored in the tower does not leak into the
        // binding as an object UUID.
        EXPECT_EQ(str(s), text);

        // The counted form: four octets holding the length in the machine's byte order, then the
        // tower itself.
        std::vector<idl_byte> counted(4 + t->tower_length);
        std::memcpy(counted.data(), &t->tower_length, 4);
        std::memcpy(counted.data() + 4, t->tower_octet_string, t->tower_length);
        rpc_tower_ref_p_t ref;
        rpc__tower_to_tower_ref(counted.data(), &ref, &st);
        ASSERT_EQ(st, rpc_s_ok);
        rpc_if_id_t id;
        rpc__tower_flr_to_if_id(ref, &id, &st);
        ASSERT_EQ(st, rpc_s_ok);
        EXPECT_TRUE(uuid_equal(&id.uuid, &ifs.id, &st));
        // Major and minor differ, so a swap of the two halves of the version would show.
        EXPECT_EQ(id.vers_major, 2);
        EXPECT_EQ(id.vers_minor, 7);
        rpc__tower_ref_free(&ref, &st);
        EXPECT_EQ(ref, nullptr);

        char buf[256];
        EXPECT_NE(get_cds_binding_string(t->tower_octet_string, t->tower_length, buf), 0);
        EXPECT_STREQ(buf, text);

        // every truncation of the tower is refused, never read past
        for (unsigned32 n = 0; n < t->tower_length; ++n) {
            // The vector is exactly 4 + n octets and the stored length is n, so the count is
            // honest and the refusal has to come from the incomplete floors. The exact size also
            // lets a memory checker notice a read past the end.
            std::vector<idl_byte> cut(4 + n);
            std::memcpy(cut.data(), &n, 4);
            std::memcpy(cut.data() + 4, t->tower_octet_string, n);
            rpc__tower_to_tower_ref(cut.data(), &ref, &st);
            EXPECT_NE(st, rpc_s_ok) << n;
            // 0 is the failure result here, as opposed to the non-zero one expected for the whole
            // tower above.
            EXPECT_EQ(get_cds_binding_string(cut.data() + 4, n, buf), 0) << n;
        }
        rpc_tower_vector_free(&tv, &st);
        rpc_binding_free(&b, &st);
        rpc_binding_free(&back, &st);
    }
}

TEST(Tower, OtherProtocolFamilyIsNotSupportedButPrintable)
{
    // a connection tower over some other transport (port floor 0x0f)
    std::vector<idl_byte> t = {5, 0};
    // Appends one floor: each side is a two-octet length, low octet first, and then its data. The
    // high octet is fixed at 0, so a side must stay below 256 octets. floor({0x0f}, {0, 5}) adds 1
    // 0 0f 2 0 0 5. The {5, 0} that t starts with counts the floors, so it has to match the five
    // calls below.
    auto floor = [&](std::vector<idl_byte> l, std::vector<idl_byte> r) {
        t.push_back(static_cast<idl_byte>(l.size()));
        t.push_back(0);
        t.insert(t.end(), l.begin(), l.end());
        t.push_back(static_cast<idl_byte>(r.size()));
        t.push_back(0);
        t.insert(t.end(), r.begin(), r.end());
    };
    // One octet of protocol identifier, 16 of UUID and 2 of version make 19.
    std::vector<idl_byte> id(19, 0);
    id[0] = 0x0d;
    floor(id, {0, 0});
    floor(id, {0, 0});
    floor({0x0b}, {0, 0});
    floor({0x0f}, {0, 5});
    floor({0x11}, {'h', 'o', 's', 't'});
    rpc_binding_handle_t b;
    unsigned32 st;
    rpc_tower_to_binding(t.data(), &b, &st);
    EXPECT_EQ(st, rpc_s_protseq_not_supported);
    // b was never initialised, so a null shows that the failing call wrote it.
    EXPECT_EQ(b, nullptr);
    char buf[256];
    // Printing does not require that the transport can be used, so the same tower still yields a
    // text.
    EXPECT_NE(get_cds_binding_string(t.data(), static_cast<unsigned32>(t.size()), buf), 0);
}

TEST(BindingFile, WritesAndReadsTheVector)
{
    FILE *f = tmpfile();
    // Room for two handles behind the structure, zeroed so that count is 0 until both slots are
    // filled.
    rpc_binding_vector_p_t v = static_cast<rpc_binding_vector_p_t>(
        std::calloc(1, sizeof(rpc_binding_vector_t) + 2 * sizeof(rpc_binding_handle_t)));
    unsigned32 st;
    rpc_binding_from_string_binding((uc) "ncacn_ip_tcp:127.0.0.1[4000]", &v->binding_h[0], &st);
    rpc_binding_from_string_binding((uc) "ncadg_ip_udp:127.0.0.1[4001]", &v->binding_h[1], &st);
    v->count = 2;
    dce_bindings_to_file(f, v, &st);
    ASSERT_EQ(st, rpc_s_ok);
    // Goes back to the start, and is also what stdio requires between writing to a stream and
    // reading from it.
    rewind(f);
    rpc_binding_vector_p_t r;
    // Makes a new vector with its own handles, so r and v are freed separately.
    dce_bindings_from_file(f, &r, &st);
    ASSERT_EQ(st, rpc_s_ok);
    ASSERT_EQ(r->count, 2u);
    unsigned_char_p_t s;
    rpc_binding_to_string_binding(r->binding_h[1], &s, &st);
    EXPECT_EQ(str(s), "ncadg_ip_udp:127.0.0.1[4001]");
    rpc_binding_vector_free(&r, &st);
    rpc_binding_vector_free(&v, &st);
    fclose(f);

    // A line that is no binding, an empty file, and a line of 5000 characters without a newline,
    // to try the reader's handling of long lines.
    for (std::string bad : {std::string("garbage\n"), std::string(), std::string(5000, 'x')}) {
        f = tmpfile();
        fputs(bad.c_str(), f);
        rewind(f);
        dce_bindings_from_file(f, &r, &st);
        EXPECT_NE(st, rpc_s_ok);
        EXPECT_EQ(r, nullptr);
        fclose(f);
    }
}

} // namespace

#include <dce/rpc_stub.h>

namespace {

TEST(Codec, EveryTruncationAndBadLengthIsRefused)
{
    std::vector<std::uint8_t> buf;
    dce::rpc::writer w(buf);
    uuid_t u;
    unsigned32 st;
    uuid_create(&u, &st);
    w.u16(0xbeef);
    w.u32(0xdeadbeef);
    w.u64(0x0102030405060708ull);
    w.uuid(u);
    w.string("principal");
    ASSERT_TRUE(w.ok());
    // Reads the fields in the order they were written. The && chain stops at the first failure, so
    // the values are compared only after all of them have been read.
    auto read_all = [&](const std::uint8_t *p, std::size_t n) {
        dce::rpc::reader r(p, n);
        std::uint16_t a;
        std::uint32_t b;
        std::uint64_t c;
        uuid_t d;
        std::string s;
        return r.u16(a) && r.u32(b) && r.u64(c) && r.uuid(d) && r.string(s, 64) && r.at_end() && a == 0xbeef &&
               b == 0xdeadbeef && c == 0x0102030405060708ull && uuid_equal(&d, &u, &st) && s == "principal";
    };
    EXPECT_TRUE(read_all(buf.data(), buf.size()));
    // The octets after n are still in the buffer, so a reader that ignored its length would
    // succeed and be caught.
    for (std::size_t n = 0; n < buf.size(); ++n)
        EXPECT_FALSE(read_all(buf.data(), n)) << n;
    auto longer = buf;
    longer.push_back(0);
    EXPECT_FALSE(read_all(longer.data(), longer.size())); // trailing octet

    // a string longer than allowed, longer than what is left, or holding a NUL
    std::vector<std::uint8_t> s;
    // The explicit length 5 keeps the NUL and the "cd" after it; without it the text would end at
    // "ab".
    dce::rpc::writer(s).string(std::string("ab\0cd", 5));
    std::string out;
    EXPECT_FALSE(dce::rpc::reader(s.data(), s.size()).string(out, 64));
    s.clear();
    dce::rpc::writer(s).string("abcdef");
    // Six characters against a limit of five: just one too many.
    EXPECT_FALSE(dce::rpc::reader(s.data(), s.size()).string(out, 5));
    // Damages the length in front of the text so that it claims more than the six characters
    // present. The limit is raised to 1073741824 so that the small one used before is not what
    // refuses it.
    s[0] = 0xff;
    EXPECT_FALSE(dce::rpc::reader(s.data(), s.size()).string(out, 1u << 30));

    // a writer stops at the body limit
    std::vector<std::uint8_t> big;
    dce::rpc::writer wb(big);
    // A block of exactly max_body octets is already too much. The temporary string lives until the
    // end of the statement, so data() stays valid during the call.
    wb.bytes(std::string(dce::rpc::max_body, 'x').data(), dce::rpc::max_body);
    EXPECT_FALSE(wb.ok());
}

} // namespace
