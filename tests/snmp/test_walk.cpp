// Reading the DCE MIB through a real snmpd master: walks, gets and the edges of the
// tables, answered by the subagent from its records.
#include "lab_start.h"
#include "snmp_lab.h"

#include <gtest/gtest.h>

#include <sstream>

using snmplab::Lab;
using snmplab::LabOptions;
using snmplab::Result;

namespace {

int lines_of(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

TEST(DceMibRead, WalkAndBulkWalkAnswerEveryObjectAndRowInOrder)
{
    Lab lab;
    START_LAB(lab);
    Result walk = lab.client("snmpwalk", {}, {".1.3.22.1.7.1"});
    ASSERT_EQ(walk.status, 0) << walk.out;
    std::string golden = snmplab::read_file(std::string(DCEHOST_SOURCE_DIR) + "/tests/snmp/golden/walk.txt");
    EXPECT_EQ(walk.out, golden);
    // 146 scalars; rows: 3 servers x 3, 1 clerk x 4, 3 clearinghouses x 11, 2 cached x 5,
    // 2 time servers x 7, 1 strength server x 10; then the master's end of its MIB view
    EXPECT_EQ(lines_of(walk.out), 146 + 9 + 4 + 33 + 10 + 14 + 10 + 1);
    Result bulk = lab.client("snmpbulkwalk", {"-Cr25"}, {".1.3.22.1.7.1"});
    ASSERT_EQ(bulk.status, 0) << bulk.out;
    EXPECT_EQ(bulk.out, walk.out);
}

TEST(DceMibRead, GetsOfScalarsRowsAndWhatIsNotThere)
{
    Lab lab;
    START_LAB(lab);
    struct Case {
        const char *oid;
        const char *answer;
    } cases[] = {
        {"DCE-MIB::aVerify.0", "DCE-MIB::aVerify.0 = INTEGER: 2"},
        {".1.3.22.1.7.1.3.3.0", "DCE-MIB::aSubagtHeartbeatInterval.0 = Counter32: 10"},
        {"DCE-MIB::aChName.2", "DCE-MIB::aChName.2 = STRING: \"/.../fake.cell/ch2\""},
        {"DCE-MIB::aClerkPid.1", "DCE-MIB::aClerkPid.1 = INTEGER: 1212"},
        {"DCE-MIB::aDtsSvrProto.1", "DCE-MIB::aDtsSvrProto.1 = INTEGER: vRPC(5)"},
        {"DCE-MIB::aChName.4", "DCE-MIB::aChName.4 = No Such Instance currently exists at this OID"},
        {".1.3.22.1.7.1.13.1.1.0", "DCE-MIB::aChName.0 = No Such Instance currently exists at this OID"},
        {"DCE-MIB::aClerkPid.1212", "DCE-MIB::aClerkPid.1212 = No Such Instance currently exists at this OID"},
        {"DCE-MIB::aVerify.1", "DCE-MIB::aVerify.1 = No Such Instance currently exists at this OID"},
        {".1.3.22.1.7.1.3.9.0", "DCE-MIB::dceSubagentGroup.9.0 = No Such Object available on this agent at this OID"},
    };
    for (const Case &c : cases) {
        Result r = lab.client("snmpget", {}, {c.oid});
        EXPECT_EQ(r.out, std::string(c.answer) + "\n") << c.oid;
    }
}

TEST(DceMibRead, NextStepsIntoAndOutOfTheMib)
{
    Lab lab;
    START_LAB(lab);
    struct Case {
        const char *from;
        const char *answer_prefix;
    } cases[] = {
        {".1.3.22.1.7.1", "DCE-MIB::aManufacturer.0 = "},
        {".1.3.22.1.7.1.3.2.0", "DCE-MIB::aSubagtHeartbeatInterval.0 = "},
        {".1.3.22.1.7.1.3.99", "DCE-MIB::aDCEHostName.0 = "},
        {".1.3.22.1.7.1.13.1.1.3", "DCE-MIB::aChDataCorrupts.1 = "},
        {".1.3.22.1.7.1.13.1.1.2.5", "DCE-MIB::aChName.3 = "},
        {".1.3.22.1.7.1.13.1.1.4294967295", "DCE-MIB::aChDataCorrupts.1 = "},
        {".1.3.22.1.7.1.5", "DCE-MIB::aDCESvrName.1 = "},
    };
    for (const Case &c : cases) {
        Result r = lab.client("snmpgetnext", {}, {c.from});
        EXPECT_EQ(r.out.rfind(c.answer_prefix, 0), 0u) << c.from << ": " << r.out;
    }
    // past the last cell of the strength server table the walk leaves the MIB (and,
    // with nothing registered after it, the master's view)
    Result r = lab.client("snmpgetnext", {"-On"}, {".1.3.22.1.7.1.21.1.10.1"});
    EXPECT_EQ(r.out, ".1.3.22.1.7.1.21.1.10.1 = No more variables left in this MIB View (It is past the end of the "
                     "MIB tree)\n");
}

TEST(DceMibRead, EmptyTablesAreSkippedAndTheServerListHasItsPlaceholder)
{
    LabOptions o;
    o.fake = "rows13=0,rows5=0";
    Lab lab(o);
    START_LAB(lab);
    Result r = lab.client("snmpgetnext", {}, {"DCE-MIB::cdsCHTable"});
    EXPECT_EQ(r.out.rfind("DCE-MIB::aCachedCHName.1 = ", 0), 0u) << r.out;
    Result svr = lab.client("snmpwalk", {"-Oqv"}, {"DCE-MIB::dceSvrTable"});
    EXPECT_EQ(svr.out, "\"Not applicable\"\n\"Not configured\"\nvNotConfigured\n");
}

// The master answers two objects inside the DCE subtree itself: the subagent gets
// search ranges that end before them and start after them (the start included), and
// the walks show every object once and in order.
TEST(DceMibRead, WalksKeepToTheRangesTheMasterGives)
{
    LabOptions o;
    o.master_lines = "override .1.3.22.1.7.1.3.3.5 counter 77\n"          // between two scalars
                     "override .1.3.22.1.7.1.13.1.1.2 octet_str snmpd\n"; // a cell of a column
    Lab lab(o);
    START_LAB(lab);
    Result scalars = lab.client("snmpwalk", {"-On", "-Oq"}, {".1.3.22.1.7.1.3"});
    EXPECT_EQ(scalars.out, ".1.3.22.1.7.1.3.1.0 \"Vantor DCE SNMP Subagent\"\n"
                           ".1.3.22.1.7.1.3.2.0 \"Wed Dec 16 21:00:00 2026\"\n"
                           ".1.3.22.1.7.1.3.3.0 10\n"
                           ".1.3.22.1.7.1.3.3.5 77\n"
                           ".1.3.22.1.7.1.3.4.0 10\n");
    Result column = lab.client("snmpwalk", {"-On", "-Oq"}, {".1.3.22.1.7.1.13.1.1"});
    EXPECT_EQ(column.out, ".1.3.22.1.7.1.13.1.1.1 \"/.../fake.cell/ch1\"\n"
                          ".1.3.22.1.7.1.13.1.1.2 \"snmpd\"\n"
                          ".1.3.22.1.7.1.13.1.1.3 \"/.../fake.cell/ch3\"\n");
}

} // namespace
