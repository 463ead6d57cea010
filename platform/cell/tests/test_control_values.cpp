// The control records: canonical fixture lines dump back as they were, bad ones are
// refused with the line, and namespace writes move the write counters that have records.
#include <cell/control.h>
#include <cell/namespace.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <sstream>

#include <stdlib.h>
#include <unistd.h>

namespace {

using namespace cell;

struct TempStore : ::testing::Test {
    std::string dir;
    std::unique_ptr<Store> s;
    void SetUp() override
    {
        char tmpl[] = "/tmp/ctlvalXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::string err;
        s = Store::open(dir + "/var/dcecell.db", true, err);
        ASSERT_TRUE(s) << err;
    }
    void TearDown() override
    {
        s.reset();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string load(const std::string &text)
    {
        std::istringstream in(text);
        return load_fixture(*s, in, "f");
    }
    std::string dumped()
    {
        std::ostringstream out;
        dump(*s, out);
        return out.str();
    }
};

const char *canonical = "control cdsclerk - 0 2026-12-01-10:00:00.000\n"
                        "control cdsclerk - 6 7\n"
                        "control cdsclerk /.../c/ch 2 2026-12-01-10:00:00.500\n"
                        "control cdsclerk /.../c/ch 13 1\n"
                        "control cdsd - 6 300\n"
                        "control cdsd - 12 40\n"
                        "control cdsd /.../c/ch 12 4294967296\n"
                        "control dtsd attr 11 1\n"
                        "control dtsd counter 14 9\n"
                        "dtsserver local ts1 2026-12-01-10:00:00.000 - used 2\n"
                        "dtsserver global \"ts 2\" - - unused 9\n";

TEST_F(TempStore, ControlRecordsDumpBackCanonically)
{
    ASSERT_EQ(load(canonical), "");
    EXPECT_EQ(dumped(), canonical);
}

TEST_F(TempStore, BadControlRecordsAreRefusedWithTheirLine)
{
    const char *bad[] = {
        "control named - 1 1",        // not a daemon with a control interface
        "control cdsd attr 1 1",      // cdsd's scopes are - or a clearinghouse
        "control dtsd - 11 0",        // dtsd's are attr or counter
        "control dtsd counter 22 1",  // counters 0 to 21
        "control dtsd attr 30 1",     // the current time is the daemon's clock
        "control dtsd attr 11 2",     // server type 0 or 1
        "control cdsd - 6 430",       // the skew must fit 32 bits of 100 ns units
        "control cdsd - 0 yesterday", // a time
        "control cdsd - 11 -1",       // counters are not negative
        "control cdsd - 11",          // too few words
        "dtsserver both ts - - used 1",
        "dtsserver local ts - - maybe 1",
    };
    for (const char *line : bad) {
        std::string err = load(std::string("# c\n") + line + "\n");
        EXPECT_EQ(err.rfind("f:2: ", 0), 0u) << line << ": " << err;
    }
    EXPECT_EQ(dumped(), "");
}

TEST_F(TempStore, NamespaceWritesMoveTheWriteCountersThatHaveRecords)
{
    ASSERT_EQ(load("control cdsd - 12 40\ncontrol cdsd - 11 5\ncontrol cdsd /.../c/ch 12 0\n"
                   "control cdsclerk - 6 7\ncontrol cdsclerk /.../c/ch 13 1\n"),
              "");
    std::string err;
    ASSERT_EQ(ns_create(*s, "/.:/d", ns_directory, err), NsResult::ok);
    ASSERT_EQ(ns_add_value(*s, "/.:/d", "CDS_Class", "x", false, err), NsResult::ok);
    ASSERT_EQ(ns_remove_value(*s, "/.:/d", "CDS_Class", nullptr, err), NsResult::ok);
    std::map<std::pair<std::string, long long>, std::string> got;
    for (const char *d : {"cdsd", "cdsclerk"})
        for (const auto &v : control_values(*s, d, err))
            got[{std::string(d) + v.scope, v.code}] = v.value;
    EXPECT_EQ(got[std::make_pair(std::string("cdsd-"), 12LL)], "43");
    EXPECT_EQ(got[std::make_pair(std::string("cdsd-"), 11LL)], "5"); // reads are not writes
    EXPECT_EQ(got[std::make_pair(std::string("cdsd/.../c/ch"), 12LL)], "3");
    EXPECT_EQ(got[std::make_pair(std::string("cdsclerk-"), 6LL)], "10");
    EXPECT_EQ(got[std::make_pair(std::string("cdsclerk/.../c/ch"), 13LL)], "4");
    EXPECT_EQ(got.size(), 5u); // no record is made for a counter the store did not hold
}

} // namespace
