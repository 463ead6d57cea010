// The helper routines no tool calls, against a stand-in namespace: reading an entry's
// name-service attributes ahead of use, the object inquiry listing, making a profile
// entry and the byte dump.
#include "../../../platform/cell/tests/fixture_store.h"

#include <cds/cdsaux.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The namespace of nsshow's transcript: /.:/srv/both a server entry with three towers, an
// object UUID and two group members; /.:/srv/objonly only an object UUID; /.:/srv/plain
// no RPC attributes.
class RpcEntries : public ::testing::Test {
  protected:
    // Gives each test a fresh directory holding a cell configuration and the namespace, so entries
    // made by one test are not seen by the next.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/cdsaux-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("DCELOCAL", dir_.c_str(), 1);
        // Keeps the Kerberos credentials of whoever runs the tests out of them.
        unsetenv("KRB5CCNAME");
        std::ofstream(dir_ + "/dce_cf.db") << "cellname /.../c\nhostname hosts/h\n";
        ASSERT_EQ(fixture_store::create(std::string(DCEHOST_SOURCE_DIR) + "/tests/cds/golden/nsshow.cell", dir_), 0);
        // No test here runs the login check, so the setting is made by hand; flag records filled
        // by cdsaux_InitCDSFlags then ask for unauthenticated access.
        cdsaux_use_authn = 0;
    }
    void TearDown() override
    {
        // After a failure the directory stays on disk and its path is printed, so the namespace
        // can be examined.
        if (!HasFailure())
            std::filesystem::remove_all(dir_);
        else
            std::fprintf(stderr, "kept %s\n", dir_.c_str());
    }
    std::string dir_;
};

// An object UUID is reported through the count alone: /.:/srv/objonly has one object, yet its
// kinds stay 0.
TEST_F(RpcEntries, AttributesAreReadAheadKindByKind)
{
    const struct {
        const char *name;
        CDSEntryTypeSet kinds;
        int objects;
        int32_t status;
    } cases[] = {
        {"/.:/srv/both", CDS_TYPE_RPC_SERVER | CDS_TYPE_RPC_GROUP, 1, 0},
        {"/.:/srv/objonly", 0, 1, 0},
        {"/.:/srv/plain", 0, 0, 0},
        {"/.:/srv/nowhere", 0, 0, 0}, // nothing to read is no failure
    };
    for (const auto &c : cases) {
        // Starting from 99, a value none of the cases expects, shows that both outputs are written
        // even when the result is 0.
        CDSEntryTypeSet kinds = 99;
        int objects = 99;
        EXPECT_EQ(ReadRpcNsiAttributes(c.name, 1, &kinds, &objects), c.status) << c.name;
        EXPECT_EQ(kinds, c.kinds) << c.name;
        EXPECT_EQ(objects, c.objects) << c.name;
    }
}

TEST_F(RpcEntries, ObjectInquiryListsTheEntrysObjects)
{
    // Both values of the second argument have to give the same text, so the output is captured
    // anew for each.
    for (int fresh : {0, 1}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ShowObjects("/.:/srv/both", fresh), 0);
        EXPECT_EQ(ShowObjects("/.:/srv/plain", fresh), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "\nObject UUIDs:\n\t1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9\n\nNo Object UUIDs found.\n")
            << fresh;
    }
    ::testing::internal::CaptureStderr();
    // A missing entry differs from one without objects: /.:/srv/plain returns 0 and prints a line
    // saying so, while this returns an error status and writes to stderr.
    EXPECT_EQ(ShowObjects("/.:/srv/nowhere", 1), static_cast<int32_t>(rpc_s_entry_not_found));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to initialize object inquiry"), std::string::npos);
}

// A new profile is an empty one (no element, so not yet typed as a profile); with an
// element added through the name service it is a profile; a second creation fails.
TEST_F(RpcEntries, AProfileEntryIsMadeReadyForElements)
{
    const char *profile = "/.:/srv/newprof";
    ASSERT_EQ(CreateRpcProfileEntry(profile), 0);
    EXPECT_EQ(cdsaux_DoesProfileExist(profile), 0);
    unsigned32 st;
    // The name-service call takes non-const strings, hence the casts.
    rpc_ns_profile_elt_add(rpc_c_ns_syntax_default, reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(profile)),
                           nullptr, rpc_c_ns_syntax_default,
                           reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("/.:/srv/both")), 0, nullptr, &st);
    ASSERT_EQ(st, rpc_s_ok);
    EXPECT_EQ(cdsaux_DoesProfileExist(profile), 1);
    CDSEntryTypeSet set = 0;
    EXPECT_EQ(DetermineCDSEntryTypeSet(profile, 1, &set), 0);
    // Compared for equality, so a further type bit would fail the test as much as a missing one.
    EXPECT_EQ(set, CDS_TYPE_OBJECT | CDS_TYPE_RPC_PROFILE);

    ::testing::internal::CaptureStderr();
    // The entry made above is still there, which is what makes this second call fail.
    EXPECT_NE(CreateRpcProfileEntry(profile), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to create CDS profile entry"), std::string::npos);
}

// The bytes cover the edges of the printable range: 0x7f and 0xff become dots while the space,
// 0x20, is shown as itself. Offsets and values carry no leading zeros, so a zero byte reads 0x0.
TEST(ByteDump, OneLinePerByteControlBytesShownAsDots)
{
    const unsigned char bytes[] = {'R', 0x00, 0x7f, 0xff, ' '};
    ::testing::internal::CaptureStdout();
    DumpBytes(bytes, sizeof bytes);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0x0: 0x52 `R'\n"
                                                        "0x1: 0x0 `.'\n"
                                                        "0x2: 0x7f `.'\n"
                                                        "0x3: 0xff `.'\n"
                                                        "0x4: 0x20 ` '\n");
}

// GetFirstBitNumber counts from 1 at the lowest bit and gives 0 for an empty set, and that number
// indexes all three probe tables. With the group and profile bits both set the lower one wins: the
// answer is 6, while the profile bit alone gives 7. Adding or moving a type bit therefore means
// changing the tables in step.
TEST(ProbeTables, EachTypeBitFindsItsProbe)
{
    const struct {
        CDSEntryTypeSet bit;
        int number;
        const char *attribute;
        int cdsType;
        const cds_attrvalue_t *cls;
    } rows[] = {
        {0, 0, nullptr, 6, nullptr},
        {CDS_TYPE_DIRECTORY, 1, "CDS_DirectoryVersion", cdsDir, nullptr},
        {CDS_TYPE_SOFTLINK, 2, "CDS_LinkTarget", cdsSLink, nullptr},
        {CDS_TYPE_OBJECT, 3, "CDS_Class", cdsObj, nullptr},
        {CDS_TYPE_CLEARINGHOUSE, 4, "CDS_Class", cdsCH, &cdsClearinghouseClassVal},
        {CDS_TYPE_RPC_SERVER, 5, "CDS_Towers", cdsObj, &cdsRPCEntryClassVal},
        {CDS_TYPE_RPC_GROUP | CDS_TYPE_RPC_PROFILE, 6, "RPC_Group", cdsObj, &cdsRPCGroupClassVal},
        {CDS_TYPE_RPC_PROFILE, 7, "RPC_Profile", cdsObj, &cdsRPCProfileClassVal},
    };
    for (const auto &r : rows) {
        int n = GetFirstBitNumber(r.bit);
        EXPECT_EQ(n, r.number) << r.bit;
        EXPECT_STREQ(probeAttributeNames[n], r.attribute) << r.bit;
        EXPECT_EQ(probeCDSTypes[n], r.cdsType) << r.bit;
        // Compares addresses, not contents: the table has to point at the shared class values
        // themselves, or hold null where no class is listed.
        EXPECT_EQ(probeCDSClasses[n], r.cls) << r.bit;
    }
}

} // namespace
