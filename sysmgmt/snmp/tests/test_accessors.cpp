// The records, scalar and table accessors and the interval sets, in-process over the
// fake collectors.
#include "dcemib.h"
#include "fake_collectors.h"

#include <cellmib/agent_services.h>
#include <cellmib/collectors.h>
#include <cellmib/mib_records.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string text_of(int32_t (*get)(MibString *), void (*release)(MibString *))
{
    MibString s{nullptr, 0};
    EXPECT_EQ(get(&s), MIB_OK);
    std::string out(reinterpret_cast<const char *>(s.chars), static_cast<size_t>(s.len));
    release(&s);
    EXPECT_EQ(s.chars, nullptr);
    EXPECT_EQ(s.len, 0);
    return out;
}

int32_t int_of(int32_t (*get)(int32_t *))
{
    int32_t v = -12345;
    EXPECT_EQ(get(&v), MIB_OK);
    return v;
}

class Accessors : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_collectors_configure("");
        fake_settings.clock = 1000000;
        create_instance();
    }
};

TEST_F(Accessors, RecordsReadZeroAndEmptyBeforeAnyFill)
{
    EXPECT_EQ(text_of(get_aManufacturer, free_aManufacturer), "");
    EXPECT_EQ(int_of(get_aVerify), 0);
    EXPECT_EQ(text_of(get_aEventText, free_aEventText), "");
    EXPECT_EQ(int_of(get_aLine), 0);
    EXPECT_EQ(Group12->row_count, 1);
    EXPECT_EQ(Group5->rows[0].svr_name[0], '\0');
    EXPECT_EQ(Group13->rows, nullptr);
}

TEST_F(Accessors, StartUpGroupsAnswerWhatTheCollectorsFilled)
{
    fill_group1_info();
    fill_group2_info();
    fill_group3_info();
    fill_group4_info();
    EXPECT_EQ(text_of(get_aManufacturer, free_aManufacturer), "Vantor Corporation");
    EXPECT_EQ(int_of(get_aVerify), 2);
    EXPECT_EQ(text_of(get_aVerifyString, free_aVerifyString), "Verify is not supported");
    EXPECT_EQ(int_of(get_aTargetOperatingSystem), 4);
    EXPECT_EQ(text_of(get_aDCEHostCellName, free_aDCEHostCellName), "fake.cell");
    EXPECT_EQ(int_of(get_aSubagtHeartbeatInterval), 10);
}

TEST_F(Accessors, TextFieldWithoutTerminatorIsCutAtItsWidth)
{
    std::memset(Group19->event_type, 'x', sizeof Group19->event_type);
    EXPECT_EQ(text_of(get_aEventType, free_aEventType), std::string(sizeof Group19->event_type, 'x'));
}

TEST_F(Accessors, ServerGroupRefillsOnlyWhenOlderThanThirtySeconds)
{
    EXPECT_EQ(int_of(get_aHostSvrPid), 1006);  // never filled: refilled on first get
    EXPECT_EQ(fake_refills[6], 1);
    fake_settings.clock += 30;
    EXPECT_EQ(int_of(get_aHostSvrStateValue), 2);
    EXPECT_EQ(fake_refills[6], 1);
    fake_settings.clock += 1;
    EXPECT_EQ(text_of(get_aHostSvrState, free_aHostSvrState), "Available");
    EXPECT_EQ(fake_refills[6], 2);
    // the audit server's state value is refreshed like the rest of its group
    EXPECT_EQ(int_of(get_aAuditSvrStateValue), 2);
    EXPECT_EQ(fake_refills[20], 1);
}

TEST(RecordFreshness, StaleOnlyBeyondThirtySecondsSigned)
{
    EXPECT_TRUE(mib_record_stale(0, 1000));
    EXPECT_FALSE(mib_record_stale(1000, 1030));
    EXPECT_TRUE(mib_record_stale(1000, 1031));
    EXPECT_FALSE(mib_record_stale(2000, 1000));  // a clock that went back is not stale
}

}  // namespace
