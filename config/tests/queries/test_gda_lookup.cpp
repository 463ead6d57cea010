// The directory agent of a host found in the cell root's CDS_GDAPointers: good values,
// and values damaged in every length they carry, which are passed over without reading
// outside the value (the program runs under AddressSanitizer too).
#include "cellconf/gda_lookup.h"
#include "cell_fixture.h"
#include "gda_tower.h"

#include <dce/cds.h>

namespace {

const char kAgentA[] = "12345678-9abc-def0-1234-56789abcdef0";
const char kAgentB[] = "0fedcba9-8765-4321-0fed-cba987654321";

// The high octet comes first: 400 becomes 0x01 0x90.
std::string be16(unsigned v) { return std::string{char(v >> 8), char(v & 0xff)}; }

// A CDS set value of the given member values (flag, offsets, members).
std::string SetOf(const std::vector<std::string> &values)
{
    std::string members;
    std::vector<unsigned> offsets;
    // One flag octet and two 16-bit lengths make 5, and each member adds a 2-octet offset. Offsets
    // count from the start of the set: with two members, the first of 12 octets, the header is 9,
    // so they begin at 9 and at 9 + 18 + 12 = 39.
    unsigned header = 5 + 2 * static_cast<unsigned>(values.size());
    for (const std::string &v : values) {
        offsets.push_back(header + static_cast<unsigned>(members.size()));
        // Each value is preceded by 18 octets, and its length stands at positions 15 and 16 of the
        // member.
        members += std::string(1, '\0') + std::string(14, '\x01') + be16(static_cast<unsigned>(v.size())) +
                   std::string(1, '\x0f') + v;
    }
    // The first length covers the offset array in octets, not entries, and the second covers all
    // members together.
    std::string set = std::string(1, '\0') + be16(2 * static_cast<unsigned>(values.size())) +
                      be16(static_cast<unsigned>(members.size()));
    for (unsigned o : offsets)
        set += be16(o);
    return set + members;
}

// A CDS_GDAPointers value: 32 octets, the agent's uuid_t, the set of its towers.
std::string AgentValue(const char *agent, const std::string &towers)
{
    uuid_t id;
    unsigned32 st;
    uuid_from_string(reinterpret_cast<const unsigned_char_t *>(agent), &id, &st);
    return std::string(32, '\0') + std::string(reinterpret_cast<const char *>(&id), sizeof id) + towers;
}

class GdaLookup : public CellTest {
  protected:
    void SetUp() override
    {
        CellTest::SetUp();
        MakeCell("nsdir /.:/hosts\nnsdir /.:/hosts/alpha\nnsdir /.:/hosts/beta\n");
        // The hosts differ in entry name, config or self, and in protocol, so finding an agent
        // cannot depend on one particular choice of either.
        Export("/.:/hosts/alpha/config", "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0", "ncacn_ip_tcp:10.0.0.4");
        Export("/.:/hosts/beta/self", "e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0", "ncadg_ip_udp:10.0.0.5");
    }

    static void AddValue(const std::string &value)
    {
        cds_attrvalue_t v{cds_byte, static_cast<unsigned32>(value.size()),
                          reinterpret_cast<unsigned char *>(const_cast<char *>(value.data()))};
        cdsFlagStat_t flags{};
        // ASSERT_EQ needs a void function and leaves only this helper, so the calling test goes on
        // after a failure here.
        ASSERT_EQ(cdsAddAttrValue("/.:", "CDS_GDAPointers", cdsSet, cdsDir, &v, &flags), CDS_SUCCESS);
    }

    // gdad_get_uuid for the host: its result, and the text in *uuid.
    static int Lookup(const char *host, std::string *uuid)
    {
        dce_cell_data *cell = AllocCellStruct();
        std::strcpy(cell->cell_name, "demo.cell");
        std::strcpy(cell->hosts->dce_hostname, host);
        char *text = nullptr;
        int rc = gdad_get_uuid(&text, cell);
        *uuid = text ? text : "";
        // The text is copied before it is freed, and a null result has already become an empty
        // string.
        cfg_dce_free(text);
        FreeCellStruct(cell);
        return rc;
    }
};

TEST_F(GdaLookup, TowersAreCheckedBeforeTheyAreRead)
{
    std::string good = GdaTower("ncacn_ip_tcp:10.0.0.4[135]");
    ASSERT_EQ(validate_tower(reinterpret_cast<const unsigned char *>(good.data()), good.size()), 1);
    std::string more_floors = good;
    // The floor count stands first, low octet first, so adding one claims a floor that the
    // remaining bytes do not hold.
    more_floors[0] = static_cast<char>(more_floors[0] + 1);
    struct Row {
        const char *what;
        std::string tower;
    } bad[] = {
        {"empty", ""},
        {"floor count alone", std::string("\x01\0", 2)},
        {"a part past the end", good.substr(0, good.size() - 1)},
        {"bytes after the last part", good + "x"},
        {"more floors than parts", more_floors},
    };
    for (const Row &r : bad) {
        // a copy of exactly its size, so a read past it is caught
        std::vector<unsigned char> bytes(r.tower.begin(), r.tower.end());
        EXPECT_EQ(validate_tower(bytes.data(), static_cast<unsigned>(bytes.size())), 0) << r.what;
        char **lines = nullptr;
        // Cleared for every row, so message 226 must come from this tower and not from an earlier
        // one.
        ClearReports();
        // A damaged tower is not a failure for the caller: the result is 0, no lines are made, and
        // only the message tells of it.
        EXPECT_EQ(emit_tower_lines(1, bytes.data(), static_cast<unsigned>(bytes.size()), &lines), 0u) << r.what;
        EXPECT_EQ(lines, nullptr);
        EXPECT_TRUE(Reported(226)) << r.what;
    }
}

TEST_F(GdaLookup, AgentOfEachHostAmongDamagedValues)
{
    std::string alpha = GdaTower("ncacn_ip_tcp:10.0.0.4[135]");
    std::string beta = GdaTower("ncadg_ip_udp:10.0.0.5[135]");
    std::string set = SetOf({alpha});
    // An agent needs 32 + 16 = 48 octets before its towers, so 40 are too few. In a set of one
    // member the header takes 7 octets and the member's length lies at 7 + 15 = 22, so the splice
    // at 22 and 24 replaces just that length. The offset of 300 points far outside a set of only 7
    // octets.
    struct Row {
        const char *what;
        std::string value;
    } damaged[] = {
        {"shorter than an agent", std::string(40, '\0')},
        {"no towers", AgentValue(kAgentA, "")},
        {"empty set", AgentValue(kAgentA, SetOf({}))},
        {"offset array past the end", AgentValue(kAgentA, std::string(1, '\0') + be16(400) + be16(0))},
        {"member past the end", AgentValue(kAgentA, std::string(1, '\0') + be16(2) + be16(0) + be16(300))},
        {"value length past the end", AgentValue(kAgentA, set.substr(0, 22) + be16(0xffff) + set.substr(24))},
        {"tower cut short", AgentValue(kAgentA, SetOf({alpha.substr(0, alpha.size() - 3)}))},
        {"tower of bytes", AgentValue(kAgentA, SetOf({std::string(30, '\xff')}))},
    };
    // The damaged values stay in the attribute for the rest of the test, so the later lookups have
    // to get past them as well.
    for (const Row &r : damaged)
        AddValue(r.value);
    std::string uuid;
    EXPECT_EQ(Lookup("alpha", &uuid), 1) << "no good value yet";

    // This well-formed value for beta is added before alpha's, so alpha's lookup must not simply
    // take the first readable agent.
    AddValue(AgentValue(kAgentB, SetOf({beta})));
    AddValue(AgentValue(kAgentA, SetOf({std::string(12, '\x07'), alpha}))); // a bad tower, then a good one
    EXPECT_EQ(Lookup("beta", &uuid), 0);
    EXPECT_EQ(uuid, kAgentB);
    EXPECT_EQ(Lookup("alpha", &uuid), 0);
    EXPECT_EQ(uuid, kAgentA);
    EXPECT_EQ(Lookup("gamma", &uuid), 1) << "agents only on other hosts";
    EXPECT_EQ(uuid, "");
}

TEST_F(GdaLookup, FixtureAgentReadsBackAsWritten)
{
    std::string tower = GdaTower("ncacn_ip_tcp:10.0.0.4[135]");
    std::string hex;
    // As unsigned char, an octet above 0x7f prints as two digits; a sign-extended one would print
    // as eight and be cut off by the buffer.
    for (unsigned char c : tower) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    // This value is written by the fixture's own tool and not by SetOf, so the reader is checked
    // against a second writer.
    ASSERT_EQ(Dcecell({"add", "nsgda", kAgentA, hex}), 0);
    std::string uuid;
    EXPECT_EQ(Lookup("alpha", &uuid), 0);
    EXPECT_EQ(uuid, kAgentA);
}

TEST_F(GdaLookup, CdsTroubleIsReported)
{
    ASSERT_EQ(Dcecell({"add", "fault", "cdsReadAttrValue", "all", "0x10d0afff", "0"}), 0);
    std::string uuid;
    ClearReports();
    EXPECT_EQ(Lookup("alpha", &uuid), 212);
    EXPECT_TRUE(Reported(212));
    // The read fault is removed before the next one is set, so the 207 below can only come from
    // cdsGetHandle.
    ASSERT_EQ(Dcecell({"remove", "fault", "cdsReadAttrValue"}), 0);
    ASSERT_EQ(Dcecell({"add", "fault", "cdsGetHandle", "all", "0x10d0afff", "0"}), 0);
    EXPECT_EQ(Lookup("alpha", &uuid), 207);
    host_list_t *hosts = nullptr;
    // The same failure reaches this caller unchanged, and hosts stays null, so there is no partial
    // list to free.
    EXPECT_EQ(get_host_list("/.../demo.cell", &hosts), 207u);
    EXPECT_EQ(hosts, nullptr);
}

} // namespace
