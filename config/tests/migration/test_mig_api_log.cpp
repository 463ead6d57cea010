// The migration command's API log: which of the trace, screen, configuration and
// extra logs each kind of call reaches under the four switches.
#include "cellconf/migration.h"
#include "foundation_fixture.h"

namespace {

// Each test sets the four process-wide switches, calls mig_api_log or mig_api_trace, then looks at
// three places: the trace file, the extra log file and the reports captured from the screen. SetUp
// points the two log names in sp at scratch files before the first call. Expected texts come from
// Msg with the same message number and arguments, so the tests compare which form of a message
// arrives where. The switches and EntryName are globals, so TearDown puts them back for the next
// test.
class MigApiLog : public FoundationTest {
  protected:
    void SetUp() override
    {
        FoundationTest::SetUp();
        trace_ = Path("cellconf.trc");
        extra_ = Path("cellconf.dmp");
        std::snprintf(sp.trace_log_name, StartupProcess::NAME_SIZE, "%s", trace_.c_str());
        std::snprintf(sp.extra_log_name, StartupProcess::NAME_SIZE, "%s", extra_.c_str());
        Switches(1, 1, 1, 0);
        EntryName[0] = 0;
    }
    void TearDown() override
    {
        Switches(1, 1, 1, 0);
        EntryName[0] = 0;
        FoundationTest::TearDown();
    }
    static void Switches(int display, int extra, int trace, int enhanced)
    {
        display_enabled = static_cast<int16_t>(display);
        extra_log_enabled = static_cast<int16_t>(extra);
        trace_enabled = static_cast<int16_t>(trace);
        trace_enhanced = static_cast<int16_t>(enhanced);
    }
    std::string Trace() { return Flat(Read(trace_)); }
    std::string Extra() { return Flat(Read(extra_)); }
    // Drops the newlines so that a search does not depend on where a log breaks its lines. A
    // needle that itself ends in a newline must be sought in the raw text from Read.
    static std::string Flat(const std::string &s)
    {
        std::string out;
        for (char c : s)
            if (c != '\n')
                out += c;
        return out;
    }
    std::string trace_, extra_;
};

bool Has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

TEST_F(MigApiLog, AtLoadValuesAFailedCallReachesEveryLog)
{
    mig_api_log(1, 5, "sec_rgy_site_open master", "(%s)", "/.:/subsys");
    std::string whole = Msg(1376, "sec_rgy_site_open master", 5L);
    // The detail form keeps the call's name up to its first blank and appends the formatted
    // arguments: "sec_rgy_site_open master" with "(%s)" becomes "sec_rgy_site_open(/.:/subsys)".
    std::string detail = Msg(1376, "sec_rgy_site_open(/.:/subsys)", 5L);
    EXPECT_TRUE(Has(Trace(), whole)) << Trace();
    EXPECT_FALSE(Has(Trace(), detail));
    EXPECT_TRUE(Has(Reports(), whole)) << Reports();
    EXPECT_TRUE(Has(Extra(), detail)) << Extra();
    EXPECT_FALSE(Has(Extra(), whole));
}

TEST_F(MigApiLog, SuccessAndSwitchedOffKindsWriteNothing)
{
    // status 0, all switches off, a detail line without tracing, a trace without tracing
    mig_api_log(1, 0, "call", "%s", "x");
    Switches(0, 0, 0, 0);
    mig_api_log(1, 7, "call", "%s", "x");
    // Enhanced is on here while trace is off: the enhanced switch alone must not open the trace.
    Switches(1, 1, 0, 1);
    mig_api_log(2, 0, "detail", "%s", "x");
    mig_api_trace("hello");
    EXPECT_EQ(Read(trace_), "");
    EXPECT_EQ(Read(extra_), "");
    EXPECT_EQ(Reports(), "");
}

TEST_F(MigApiLog, EnhancedTracingWritesOnlyTheDetailLineOfAFormatter)
{
    Switches(1, 1, 1, 1);
    mig_api_log(2, 0, "rpc_ns_entry_create", " %u/%u", 3u, 4u);
    std::string trace = Read(trace_);
    EXPECT_TRUE(Has(trace, ": rpc_ns_entry_create 3/4\n")) << trace;
    EXPECT_FALSE(Has(trace, "The return code"));
    EXPECT_EQ(Read(extra_), "");
    EXPECT_EQ(Reports(), "");

    // a failed call under enhanced tracing: the detail line goes to trace and extra logs,
    // and the entry being created is named on screen first
    std::snprintf(EntryName, sizeof EntryName, "%s", "hosts/h1/self");
    mig_api_log(1, 9, "rpc_ns_entry_create x", "[%s:%u]", "e", 2u);
    std::string detail = Msg(1376, "rpc_ns_entry_create[e:2]", 9L);
    EXPECT_TRUE(Has(Trace(), detail));
    EXPECT_FALSE(Has(Trace(), Msg(1376, "rpc_ns_entry_create x", 9L)));
    EXPECT_TRUE(Has(Extra(), detail));
    EXPECT_TRUE(Has(Reports(), Msg(1375, "hosts/h1/self") + Msg(1376, "rpc_ns_entry_create x", 9L))) << Reports();
}

TEST_F(MigApiLog, PercentInTheCallersTextIsWrittenAsItStands)
{
    mig_api_trace("50%s %n done");
    // The call's name is data and only the fourth argument is a format. Were the name used as a
    // format, its %n would write through an argument that was never passed.
    mig_api_log(1, 2, "%s%n%x", " (%s)", "100%d");
    EXPECT_TRUE(Has(Trace(), "50%s %n done"));
    EXPECT_TRUE(Has(Trace(), Msg(1376, "%s%n%x", 2L)));
    EXPECT_TRUE(Has(Extra(), Msg(1376, "%s%n%x (100%d)", 2L))) << Extra();
}

} // namespace
