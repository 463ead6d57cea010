// The subagent outlives a restart of its master and a request that the master gave up
// waiting for.
#include "lab_start.h"
#include "snmp_lab.h"

#include <gtest/gtest.h>

using snmplab::Lab;
using snmplab::LabOptions;
using snmplab::Result;

namespace {

TEST(DceMibResilience, SubagentReconnectsAfterTheMasterRestarts)
{
    Lab lab;
    START_LAB(lab);
    ASSERT_TRUE(lab.stop_master());
    ASSERT_TRUE(lab.start_master());
    EXPECT_TRUE(snmplab::wait_for([&] { return lab.agent_answers(); }, 30)) << lab.dir;
    EXPECT_TRUE(lab.agent.running());
    // SIGTERM ends the agent through its end hook, with status 0
    EXPECT_EQ(lab.agent.stop(), 0);
}

TEST(DceMibResilience, SubagentSurvivesARequestThatTimesOutAtTheMaster)
{
    LabOptions o;
    o.agentx_timeout = 1;
    o.fake = "delay9=2500"; // the CDS server group's refill outlasts the master's wait
    Lab lab(o);
    START_LAB(lab);
    Result slow = lab.client("snmpget", {}, {"DCE-MIB::aCdsSvrPid.0"});
    EXPECT_EQ(slow.out.find("INTEGER: 1009"), std::string::npos) << slow.out;
    // once the late answer is behind it, the subagent serves again, the refilled group too
    EXPECT_TRUE(snmplab::wait_for([&] { return lab.agent_answers(); }, 30)) << lab.dir;
    EXPECT_TRUE(lab.agent.running());
    Result later = lab.client("snmpget", {"-Oqv"}, {"DCE-MIB::aCdsSvrPid.0"});
    EXPECT_EQ(later.out, "1009\n");
}

} // namespace
