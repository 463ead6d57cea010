// Tests of serviceability: line format, debug levels, routing and the exit action.
#include <dce/dce_svc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fnmatch.h>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The tests print through a component registered in SetUp and read the log file back to compare it
// with a pattern or an exact text. The position of a sub-component in its table is the number
// passed to dce_svc_printf. Routing is shared state that belongs to no handle, so SetUp points it
// at the log before a test prints, and TearDown points it back to standard error before the file
// is removed.
const dce_msg_table_t kMsgs[] = {
    {0x1a1c0001, "The DCE API, %s, failed with return code equal to %d."},
    {0x1a1c0002, "%s"},
};
// The last number is the starting debug level: "general" shows debug messages up to level 2 and
// "other" shows none. The entry with a null name ends the table.
const dce_svc_subcomp_t kSub[] = {
    {"general", "General messages", 0x1a1c0003, 2},
    {"other", "Other messages", 0x1a1c0004, 0},
    {nullptr, nullptr, 0, 0},
};

// A file that cannot be opened gives an empty string, which then fails the comparison in the test.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Svc : public ::testing::Test {
  protected:
    fs::path log;
    dce_svc_handle_t h = nullptr;
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time out of each other's log.
        log = fs::temp_directory_path() / ("dcesvc." + std::to_string(getpid()) + ".log");
        unsigned32 st;
        dce_msg_define_msg_table(kMsgs, 2, &st);
        h = dce_svc_register(kSub, "tst", &st);
        ASSERT_EQ(st, svc_s_ok);
        dce_svc_set_progname("svctest", &st);
        dce_svc_routing(("*:FILE:" + log.string()).c_str(), &st);
        ASSERT_EQ(st, svc_s_ok);
    }
    void TearDown() override
    {
        unsigned32 st;
        dce_svc_routing("*:STDERR:-", &st);
        dce_svc_unregister(h, &st);
        fs::remove(log);
    }
};

TEST_F(Svc, LinesCarrySeverityComponentAndSource)
{
    dce_svc_printf(DCE_SVC(h, "%s%d"), 0, svc_c_sev_error, 0x1a1c0001, "pthread_mutex_lock", 22);
    dce_svc_printf_withfile(DCE_SVC(h, "%s"), 1, svc_c_sev_notice | svc_c_action_brief, 0x1a1c0002, "brief text");
    // Debug severities count up from svc_c_debug1, so adding 1 gives level 2, which "general"
    // still shows, and adding 2 gives level 3, which it hides.
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_debug1 + 1, 0x1a1c0002, "debug 2 shown");
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_debug1 + 2, 0x1a1c0002, "debug 3 hidden");
    dce_svc_printf(DCE_SVC(h, ""), 1, svc_c_debug1, 0x1a1c0002, "debug 1 hidden");
    // No table defines this code, yet the line is still written, with the code's number in place
    // of a text.
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_warning, 0x1a1c00ff);

    std::string text = slurp(log);
    const char *expect =
        "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-*I----- svctest([0-9]*) ERROR tst general test_svc.cpp [0-9]* "
        "The DCE API, pthread_mutex_lock, failed with return code equal to 22.\n"
        "brief text\n"
        "* DEBUG tst general test_svc.cpp [0-9]* debug 2 shown\n"
        "* WARNING tst general test_svc.cpp [0-9]* message 0x1a1c00ff not found\n";
    // Without flags, a star in the pattern also matches newlines, so one pattern spans the whole
    // log. It could swallow an extra line too, hence the separate search for "hidden".
    EXPECT_EQ(fnmatch(expect, text.c_str(), 0), 0) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(Svc, DebugLevelsComeFromTheComponentsVariable)
{
    const dce_svc_subcomp_t sub[] = {
        {"general", "General messages", 0, 0},
        {"other", "Other messages", 0, 0},
        {nullptr, nullptr, 0, 0},
    };
    // parts that do not parse, or name another component or sub-component, change nothing
    setenv("SVC_LVL_DBG", "lvl:*.1,other.4,nosuch.7,general.x,general.", 1);
    setenv("SVC_OTHER_DBG", "lvl:*.9", 1); // not this component's variable
    unsigned32 st;
    // The level variable takes effect at registration and can be unset straight afterwards. Its
    // parts apply from left to right: "*.1" sets both sub-components to 1, then "other.4" raises
    // the second to 4.
    dce_svc_handle_t lvl = dce_svc_register(sub, "lvl", &st);
    unsetenv("SVC_LVL_DBG");
    unsetenv("SVC_OTHER_DBG");
    ASSERT_EQ(st, svc_s_ok);
    struct {
        unsigned32 sub, level;
        const char *text;
    } lines[] = {
        {0, 1, "general 1 shown"}, {0, 2, "general 2 hidden"}, {1, 4, "other 4 shown"}, {1, 5, "other 5 hidden"}};
    // Level 1 is svc_c_debug1 itself, so the offset is the level minus one.
    for (auto &l : lines)
        dce_svc_printf(DCE_SVC(lvl, "%s"), l.sub, svc_c_debug1 + l.level - 1, 0x1a1c0002, l.text);
    dce_svc_unregister(lvl, &st);
    std::string text = slurp(log);
    EXPECT_EQ(fnmatch("* DEBUG lvl general test_svc.cpp [0-9]* general 1 shown\n"
                      "* DEBUG lvl other test_svc.cpp [0-9]* other 4 shown\n",
                      text.c_str(), 0),
              0)
        << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(Svc, RoutingAndRegistrationErrors)
{
    unsigned32 st = 0;
    dce_svc_routing("LOUD:STDERR:-", &st);
    EXPECT_EQ(st, svc_s_bad_routing);
    dce_svc_routing("ERROR:PIPE:x", &st);
    EXPECT_EQ(st, svc_s_bad_routing);
    const dce_svc_subcomp_t empty[] = {{nullptr, nullptr, 0, 0}};
    EXPECT_EQ(dce_svc_register(empty, "x", &st), nullptr);
    EXPECT_EQ(st, svc_s_bad_table);

    // This changes the route of notices alone; errors keep the file route from SetUp, which the
    // refused calls above have left in place.
    dce_svc_routing("NOTICE:DISCARD:-", &st);
    ASSERT_EQ(st, svc_s_ok);
    dce_svc_printf(DCE_SVC(h, "%s"), 0, svc_c_sev_notice, 0x1a1c0002, "dropped");
    dce_svc_printf(DCE_SVC(h, "%s"), 0, svc_c_sev_error | svc_c_action_brief, 0x1a1c0002, "kept");
    EXPECT_EQ(slurp(log), "kept\n");
}

TEST_F(Svc, ExitActionEndsTheProgramAfterPrinting)
{
    // The call runs in a child process, so the test survives the exit. Finding the text in the log
    // afterwards shows that it was written before the process ended.
    EXPECT_EXIT(dce_svc_printf(DCE_SVC(h, "%s"), 0, svc_c_sev_fatal | svc_c_action_exit_bad | svc_c_action_brief,
                               0x1a1c0002, "fatal"),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(slurp(log), "fatal\n");
}

} // namespace
