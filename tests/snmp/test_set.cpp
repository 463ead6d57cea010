// SNMP sets through the master: the two writable poll intervals are checked, then
// committed; everything else is refused.
#include "lab_start.h"
#include "snmp_lab.h"

#include <gtest/gtest.h>

using snmplab::Lab;
using snmplab::Result;

namespace {

std::string heartbeat(Lab &lab) { return lab.client("snmpget", {"-Oqv"}, {"DCE-MIB::aSubagtHeartbeatInterval.0"}).out; }

TEST(DceMibSet, IntervalsTakeIntegerGaugeAndCounterValues)
{
    Lab lab;
    START_LAB(lab);
    Result r = lab.client("snmpset", {"-Ir"}, {"DCE-MIB::aSubagtHeartbeatInterval.0", "i", "5"}, "private");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(heartbeat(lab), "5\n");
    r = lab.client("snmpset", {"-Ir"}, {"DCE-MIB::aSubagtBinLogInterval.0", "u", "0"}, "private");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lab.client("snmpget", {"-Oqv"}, {"DCE-MIB::aSubagtBinLogInterval.0"}).out, "0\n");
    // a counter's value sent as a counter (the tool names it by the MIB's syntax)
    r = lab.client("snmpset", {"-Ir"}, {"DCE-MIB::aSubagtBinLogInterval.0", "=", "7"}, "private");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lab.client("snmpget", {"-Oqv"}, {"DCE-MIB::aSubagtBinLogInterval.0"}).out, "7\n");
}

TEST(DceMibSet, RefusedSetsChangeNothing)
{
    Lab lab;
    START_LAB(lab);
    struct Case {
        std::vector<std::string> operands;
        const char *community;
        const char *error;
    } cases[] = {
        // the check pass refuses a negative interval
        {{"DCE-MIB::aSubagtHeartbeatInterval.0", "i", "-1"}, "private", "genError"},
        {{"DCE-MIB::aSubagtHeartbeatInterval.0", "s", "5"}, "private", "wrongType"},
        {{"DCE-MIB::aSubagtHeartbeatInterval.0", "u", "4294967295"}, "private", "wrongValue"},
        {{"DCE-MIB::aManufacturer.0", "s", "x"}, "private", "notWritable"},
        {{"DCE-MIB::aChName.1", "s", "x"}, "private", "notWritable"},
        {{"DCE-MIB::aSubagtHeartbeatInterval.1", "i", "5"}, "private", "noCreation"},
        // the read community may not set, and the write community only the DCE subtree
        {{"DCE-MIB::aSubagtHeartbeatInterval.0", "i", "5"}, "public", "noAccess"},
        {{".1.3.6.1.2.1.1.4.0", "s", "x"}, "private", "noAccess"},
    };
    for (const Case &c : cases) {
        Result r = lab.client("snmpset", {"-Ir"}, c.operands, c.community);
        EXPECT_NE(r.status, 0) << c.operands[0];
        EXPECT_NE(r.out.find(c.error), std::string::npos) << c.operands[0] << ": " << r.out;
    }
    EXPECT_EQ(heartbeat(lab), "10\n");
    // nothing is committed until every binding of the request has passed its check
    Result both = lab.client(
        "snmpset", {"-Ir"},
        {"DCE-MIB::aSubagtHeartbeatInterval.0", "i", "5", "DCE-MIB::aSubagtBinLogInterval.0", "i", "-1"}, "private");
    EXPECT_NE(both.out.find("genError"), std::string::npos) << both.out;
    EXPECT_EQ(heartbeat(lab), "10\n");
}

} // namespace
