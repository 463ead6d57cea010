// The structured namespace values: what is built reads back, and truncated or damaged
// values are refused without reading past their end (run under AddressSanitizer).
#include <cell/namespace.h>
#include <cell/namespace_values.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace cell;

const std::string ch_uuid(16, '\x11');
const std::vector<std::string> towers = {std::string("\x01\x00\x01\x00\x0a\x02\x00\x00\x00", 9), "t2"};

// the octets copied to a block of exactly their size, so ASan sees any read past it
template <typename Fn>
bool decode_exact(const std::string &v, Fn fn)
{
    std::unique_ptr<char[]> copy(new char[v.size() + 1]);
    std::copy(v.begin(), v.end(), copy.get());
    return fn(std::string(copy.get(), v.size()));
}

TEST(NamespaceValues, BuiltValuesReadBack)
{
    NsReplica r;
    ASSERT_TRUE(ns_replica_of(ns_replica_pointer(ch_uuid, towers, 3, "/.../c/ch", 99), r));
    EXPECT_EQ(r.ch_uuid, ch_uuid);
    EXPECT_EQ(r.towers, towers);
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.ch_name, "/.../c/ch");

    std::string id;
    std::vector<std::string> got;
    ASSERT_TRUE(ns_agent_of(ns_agent_pointer(ch_uuid, towers, 99), id, got));
    EXPECT_EQ(id, ch_uuid);
    EXPECT_EQ(got, towers);

    long long stamp;
    ASSERT_TRUE(ns_stamp_of(ns_stamp_octets(123456789012345), stamp));
    EXPECT_EQ(stamp, 123456789012345);
}

// Stored values are hex text: every octet reads back, either case is read, and a text
// that is not whole hex digit pairs is refused (boundaries of each digit range).
TEST(NamespaceValues, HexTextReadsBackEveryOctet)
{
    std::string all, back;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    ASSERT_TRUE(ns_unhex(ns_hex(all), back));
    EXPECT_EQ(back, all);
    ASSERT_TRUE(ns_unhex("0aFf9A", back));
    EXPECT_EQ(back, std::string("\x0a\xff\x9a", 3));
    ASSERT_TRUE(ns_unhex("", back));
    EXPECT_EQ(back, "");
    for (const char *bad : {"0", "abc", "0g", "G0", "0:", "/0", "@0", "0`", " 0", "0\x80"})
        EXPECT_FALSE(ns_unhex(bad, back)) << bad;
}

TEST(NamespaceValues, TruncatedAndDamagedValuesAreRefused)
{
    const std::string replica = ns_replica_pointer(ch_uuid, towers, 1, "/.../c/ch", 5);
    const std::string agent = ns_agent_pointer(ch_uuid, towers, 5);
    for (std::size_t n = 0; n < replica.size(); ++n) {
        NsReplica r;
        EXPECT_FALSE(decode_exact(replica.substr(0, n), [&](const std::string &v) { return ns_replica_of(v, r); }))
            << n;
    }
    for (std::size_t n = 0; n < agent.size(); ++n) {
        std::string id;
        std::vector<std::string> t;
        EXPECT_FALSE(decode_exact(agent.substr(0, n), [&](const std::string &v) { return ns_agent_of(v, id, t); }))
            << n;
    }
    // every octet of the value flipped in turn: decoded or refused, never read past the end
    for (std::size_t i = 0; i < replica.size(); ++i) {
        std::string v = replica;
        v[i] = static_cast<char>(v[i] ^ 0xff);
        NsReplica r;
        decode_exact(v, [&](const std::string &x) { return ns_replica_of(x, r); });
    }
    for (std::size_t i = 0; i < agent.size(); ++i) {
        std::string v = agent;
        v[i] = static_cast<char>(v[i] ^ 0xff);
        std::string id;
        std::vector<std::string> t;
        decode_exact(v, [&](const std::string &x) { return ns_agent_of(x, id, t); });
    }
    std::string text;
    EXPECT_FALSE(ns_full_text(std::string("\x05\x00/.:", 5), text));  // length past the end
    EXPECT_FALSE(ns_full_text(std::string("\x03\x00/\0:", 5), text)); // a NUL inside
    EXPECT_FALSE(ns_full_text(std::string("\x01", 1), text));
}

TEST(NamespaceValues, FixtureTimeTexts)
{
    struct {
        const char *text;
        bool ok;
        const char *back;
    } cases[] = {
        {"2026-03-04-05:06:07.890", true, "2026-03-04-05:06:07.890"},
        {"2026-03-04-05:06:07", true, "2026-03-04-05:06:07.000"},
        {"1970-01-01-00:00:00.0000001", true, "1970-01-01-00:00:00.000"},
        {"2026-13-04-05:06:07", false, nullptr},
        {"2026-03-04 05:06:07", false, nullptr},
        {"2026-03-04-05:06:07.", false, nullptr},
        {"2026-03-04-05:06:07.12345678", false, nullptr},
        {"2026-03-04-05:06:07x", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto &c : cases) {
        long long stamp = 0;
        ASSERT_EQ(ns_parse_time(c.text, stamp), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ns_time_text(stamp), c.back) << c.text;
        }
    }
}

} // namespace
