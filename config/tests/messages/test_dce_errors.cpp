// Reports of failed DCE calls, and the formatting calls a loading program uses.
#include <cellconf/messages.h>
#include <cellconf/startup.h>

#include <fnmatch.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Calls the reporting and formatting functions directly in this process, so they act on the
// process-wide sp instead of on a child's copy. SetUp points both log names at a fresh directory
// before a test logs anything, and log() reads the main log back for comparison. The formatting
// tests need no log: they check returned texts, which the caller releases with cfg_free_msg.
class DceErrors : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/cellconf-errors.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // this process's logs, kept inside the test's directory
        setenv("DCE_CFG_LOGPATH", dir.c_str(), 1);
        // sp outlives a single test, so both names are set again each time; a name left from the
        // previous test would lead into a directory its TearDown has removed.
        sp.SetLogName("cellconf.log");
        std::snprintf(sp.fallback_log_name, StartupProcess::NAME_SIZE, "%s/fallback.log", dir.c_str());
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir);
    }
    std::string log()
    {
        std::ifstream in(dir / "cellconf.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(DceErrors, FailedCallsAreLoggedWithTheirStatus)
{
    testing::internal::CaptureStdout();
    LogDceApiError("rpc_binding_from_string_binding", 382312470L);
    LogDceApiErrorBuffer("buffered text\n");
    LogDceApiErrorBuffer(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // the log only
    std::string text = log();
    // The pattern has no trailing "*", so it must cover the whole log: the null buffer passed
    // above may not add even an empty line.
    EXPECT_EQ(fnmatch("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]: 0x11315359: The return code from "
                      "rpc_binding_from_string_binding was 382312470. \n"
                      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]: buffered text\n",
                      text.c_str(), 0),
              0)
        << text;

    char *buffer = nullptr;
    // The first call starts from a null buffer and the second appends to it. A null call name
    // leaves the text as it was, and a null buffer address is tolerated, so exactly two lines
    // remain.
    BufferDceApiError(&buffer, "first", -1);
    BufferDceApiError(&buffer, "second", 2);
    BufferDceApiError(&buffer, nullptr, 3);
    BufferDceApiError(nullptr, "x", 3);
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, "0x11315359: The return code from first was -1. \n"
                         "0x11315359: The return code from second was 2. \n");
    cfg_free_msg(buffer);
}

TEST_F(DceErrors, FailedClerkCallsLogTheirResultAndLocationStatus)
{
    cdsFlagStat_t flags{};
    flags.fsLocStat = 42;
    LogCdsApiError("cdsReadAttrValue", -1, &flags);
    std::string text = log();
    // One call writes two lines, the result first and then the fsLocStat taken from the flags.
    EXPECT_EQ(fnmatch("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]: 0x11315067: The return code from cdsReadAttrValue was -1. \n"
                      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]: 0x1131509a: The fsLocStat was 42. \n",
                      text.c_str(), 0),
              0)
        << text;
}

TEST_F(DceErrors, FormattingByIndexAndCode)
{
    // cfg_sprintf picks the message by table index, dcf_sprintf by status code; both read
    // arguments up to EndMsg. Numbers for this message are passed as text, hence "7".
    char *t = cfg_sprintf(309, "call", "7", EndMsg);
    EXPECT_STREQ(t, "0x11315359: The return code from call was 7. \n");
    cfg_free_msg(t);
    t = dcf_sprintf(0x11315355, "prog", EndMsg);
    EXPECT_STREQ(t, "prog completed successfully. \n");
    cfg_free_msg(t);
    // A code outside the table and an index below 0 or equal to CELLCONF_MSG_COUNT give null
    // instead of a text.
    EXPECT_EQ(dcf_sprintf(0x11315000, EndMsg), nullptr);
    EXPECT_EQ(cfg_sprintf(-1, EndMsg), nullptr);
    EXPECT_EQ(cfg_sprintf(CELLCONF_MSG_COUNT, EndMsg), nullptr);
    // Here the index is the code's low part less one: 0x50 is 80, giving 79. That does not hold
    // throughout, since index 309 belongs to 0x11315359, so the index has to be looked up.
    EXPECT_EQ(GetMsgIndex(0x11315050), 79);
    EXPECT_EQ(GetMsgIndex(0x11315e7d), 1744); // out of code order
    EXPECT_EQ(GetMsgIndex(0x11315e76), 1745);
    // An unknown code yields the count itself, one past the last message, which cfg_sprintf
    // refuses as an index.
    EXPECT_EQ(GetMsgIndex(0x11315000), CELLCONF_MSG_COUNT);
    EXPECT_EQ(FormatMsg(0, nullptr), nullptr);
    cfg_free_msg(nullptr);
    cfg_dce_free(nullptr);
    // nine arguments at most; a tenth is never read
    t = cfg_sprintf(101, "a", reinterpret_cast<void *>(1), reinterpret_cast<void *>(2), "4", "5", "6", "7", "8", "9",
                    "10", EndMsg);
    // This message uses three arguments, a text and two numbers; the numbers travel as integers in
    // pointer arguments and print as 1 and 2. The further arguments do not show.
    EXPECT_STREQ(t, "0x11315066: The system call (a) failed with a return code of 1 and error number of 2. \n");
    cfg_free_msg(t);
    // The table has one more entry after its last message, with code 0, so reading it at the index
    // GetMsgIndex returns for an unknown code stays within the array.
    EXPECT_EQ(MsgActTable[CELLCONF_MSG_COUNT].code, 0u);
}

} // namespace
