// Message lookup: built-in texts, the out-of-range id, and where NLSPATH points.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(CellsaveMessages, BuiltInTextsAndOutOfRangeIds)
{
    unsetenv("NLSPATH");
    msgData md;
    EXPECT_STREQ(md.GetMessage(bak_backup_failed, "cellsave", "why"), "cellsave: Failed to perform backup: why.\n");
    EXPECT_STREQ(md.GetMessage(0x10e62005), "Sorry, no commands found\n");
    // a "%" in an argument is printed as it is
    EXPECT_STREQ(md.GetMessage(bak_stat_failed, "/a%s%n", 2), "Error: Unable to stat /a%s%n; errno = 2.\n");
    testing::internal::CaptureStderr();
    EXPECT_STREQ(md.GetMessage(0x1064a200), "");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(": Error: The specified message number, 0x1064a200, is out of range.\n"
                       "Valid message numbers are 0x1064a001 through 0x1064a08d.\n"),
              std::string::npos)
        << log;
    // the log line begins with the ctime date and ":"
    EXPECT_EQ(log.size() > 26 && log[24] == ':' && log[25] == ' ', true) << log;
}

TEST(CellsaveMessages, NlspathStartsWithTheCommandsOwnCatalogues)
{
    setenv("NLSPATH", "/elsewhere/%N", 1);
    SetupMessaging("/usr/bin/../bin/true");
    std::string value = getenv("NLSPATH");
    // /usr/bin/true may itself be a link: the command's real directory counts
    EXPECT_EQ(value.rfind("/dce_modules/%L/%N:/usr/lib/locale/%L/LC_MESSAGES/%N:/elsewhere/%N"),
              value.size() - std::string("/dce_modules/%L/%N:/usr/lib/locale/%L/LC_MESSAGES/%N:/elsewhere/%N").size());
    EXPECT_EQ(value.rfind("NLSPATH", 0), std::string::npos);
    EXPECT_EQ(value[0], '/');
    unsetenv("NLSPATH");
    SetupMessaging("cellsave");
    EXPECT_STREQ(getenv("NLSPATH"), "/dce_modules/%L/%N:/usr/lib/locale/%L/LC_MESSAGES/%N");
}
