// The enterprise trap reaches a real trap receiver through the master, with its twelve
// bindings, whether the request thread or another thread sent it.
#include "lab_start.h"
#include "snmp_lab.h"

#include <gtest/gtest.h>

using snmplab::Lab;
using snmplab::LabOptions;

namespace {

TEST(DceMibTrap, ReadyAndWorkerTrapsArriveAtTheReceiver)
{
    LabOptions o;
    o.trap_receiver = true;
    Lab lab(o);
    START_LAB(lab);
    std::string log;
    bool both = snmplab::wait_for(
        [&] {
            log = snmplab::read_file(lab.dir + "/traps.log");
            return log.find("ready to receive requests") != std::string::npos &&
                   log.find("A trap from a worker thread.") != std::string::npos;
        },
        10);
    ASSERT_TRUE(both) << log;
    EXPECT_NE(log.find("= OID: DCE-MIB::DCETrap\t"), std::string::npos) << log;
    EXPECT_NE(log.find("DCE-MIB::aEventType.0 = STRING: \"DCE Status\""), std::string::npos) << log;
    EXPECT_NE(log.find("DCE-MIB::aCellName.0 = STRING: \"fake.cell\""), std::string::npos) << log;
    EXPECT_NE(log.find("DCE-MIB::aLine.0 = INTEGER: "), std::string::npos) << log;
    EXPECT_NE(log.find("= OID: DCE-MIB::vantorDce\n"), std::string::npos) << log;
}

} // namespace
