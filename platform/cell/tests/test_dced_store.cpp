// dced's records in the cell store: a canonical fixture dumps back as it was, "-" gets
// a UUID of its own, and bad records are refused with the reason.
#include "../../dce/tests/rpc/peer.h"

#include <cell/dced.h>
#include <cell/store.h>

#include <sstream>

namespace {

// Feeds fixture text through the loader into a store in a temporary directory, then checks what
// the dump and the lookups give back. Each test opens its own store with new_store and fills it
// with load, whose result is empty on success and otherwise the reason. The first test goes from
// text to store and back, then queries by name and UUID; the second sends bad lines to one store
// and ends with a dump showing that none left a row.
std::unique_ptr<cell::Store> new_store(const temp_dcelocal &local)
{
    std::string err;
    auto s = cell::Store::open(local.dir() + "/var/dcecell.db", true, err);
    EXPECT_TRUE(s) << err;
    return s;
}

std::string load(cell::Store &s, const std::string &text)
{
    std::istringstream in(text);
    return cell::load_fixture(s, in, "fixture");
}

TEST(DcedStore, CanonicalRecordsDumpBackAndAreFound)
{
    temp_dcelocal local;
    auto s = new_store(local);
    // Must be spelled exactly as dump prints it, since the whole text is compared: a lone - for an
    // empty entry name or ACL, and quotes only round words that are empty or hold a space.
    const std::string canonical =
        "srvrconf 5c0a7a9e-3a1f-4c57-9d2e-0a6f1e2b3c41 dtsd /opt/dcelocal/bin/dtsd - 0 0 -c -g\n"
        "srvrconf 6d1b8baf-4b20-4d68-8e3f-1b7f2f3c4d52 pwd_strength /bin/pwd_strengthd "
        "/.:/subsys/dce/pwd_mgmt/pwd_strength 17 23 \"-s pwd_strength\" \"\"\n"
        "hostdata 11111111-2222-4333-8444-555555555501 staff-only file group:staff,user:bob \"line one\" \"\"\n"
        "hostdata 11111111-2222-4333-8444-555555555506 blob binary - 00ff\n"
        "secval inactive\n";
    ASSERT_EQ(load(*s, canonical), "");
    std::ostringstream out;
    cell::dump(*s, out);
    EXPECT_EQ(out.str(), canonical);

    std::string err;
    cell::SrvrconfRow r;
    ASSERT_TRUE(cell::srvrconf_find(*s, cell::DcedKey::name, "pwd_strength", r, err));
    EXPECT_EQ(r.args, (cell::Words{"-s pwd_strength", ""})) << "empty arguments are kept";
    EXPECT_EQ(r.uid, 17);
    // The same UUID in upper case, so the lookup has to ignore case.
    ASSERT_TRUE(cell::srvrconf_find(*s, cell::DcedKey::uuid, "5C0A7A9E-3A1F-4C57-9D2E-0A6F1E2B3C41", r, err));
    EXPECT_EQ(r.entryname, "");
    cell::HostdataRow h;
    ASSERT_TRUE(cell::hostdata_find(*s, cell::DcedKey::name, "staff-only", h, err));
    EXPECT_EQ(h.acl, (cell::Words{"group:staff", "user:bob"}));
    EXPECT_EQ(h.lines, (cell::Words{"line one", ""}));
    ASSERT_TRUE(cell::hostdata_find(*s, cell::DcedKey::name, "blob", h, err));
    EXPECT_TRUE(h.acl.empty());
    EXPECT_FALSE(cell::secval_active(*s, err));

    // "-" makes a UUID of its own, kept from then on
    ASSERT_EQ(load(*s, "srvrconf - late /bin/late - 0 0\n"), "");
    ASSERT_TRUE(cell::srvrconf_find(*s, cell::DcedKey::name, "late", r, err));
    cell::SrvrconfRow again;
    ASSERT_TRUE(cell::srvrconf_find(*s, cell::DcedKey::uuid, r.uuid, again, err));
    EXPECT_EQ(again.name, "late");
    // Index 14 (8 + 1 + 4 + 1) is the first digit of the third group, the UUID's version; 4 means
    // randomly generated.
    EXPECT_EQ(r.uuid[14], '4');
}

TEST(DcedStore, BadRecordsAreRefused)
{
    temp_dcelocal local;
    auto s = new_store(local);
    const char *bad[] = {
        "srvrconf - dtsd /bin/dtsd - 0",                         // too few words
        "srvrconf 5c0a7a9e-3a1f-4c57-9d2e dtsd /bin/dtsd - 0 0", // short uuid
        "srvrconf - \"two words\" /bin/x - 0 0",
        "srvrconf - dtsd /bin/dtsd - -1 0",
        "srvrconf - dtsd /bin/dtsd - 0 99999999999",
        "srvrconf - dtsd /bin/dtsd - 0 0 \"a\nb\"",
        "hostdata - x text any_other", // kind
        "hostdata - x file everyone",  // acl entry
        "hostdata - x file user:",
        "hostdata - x file user:a:b",
        "hostdata - x file any_other,",
        "secval maybe",
    };
    for (const char *line : bad)
        EXPECT_NE(load(*s, std::string(line) + "\n"), "") << line;
    // names and UUIDs are unique
    ASSERT_EQ(load(*s, "srvrconf 5c0a7a9e-3a1f-4c57-9d2e-0a6f1e2b3c41 dtsd /bin/dtsd - 0 0\n"), "");
    // The UUID is new here, so only the name can clash; the next line pairs a new name with a used
    // UUID.
    EXPECT_NE(load(*s, "srvrconf - dtsd /bin/other - 0 0\n"), "");
    EXPECT_NE(load(*s, "srvrconf 5c0a7a9e-3a1f-4c57-9d2e-0a6f1e2b3c41 other /bin/other - 0 0\n"), "");
    std::ostringstream out;
    cell::dump(*s, out);
    EXPECT_EQ(out.str(), "srvrconf 5c0a7a9e-3a1f-4c57-9d2e-0a6f1e2b3c41 dtsd /bin/dtsd - 0 0\n");
}

} // namespace
