// Starts the master and the subagent of a lab, or skips the test when the peers are
// not installed.
#ifndef TESTS_SNMP_LAB_START_H
#define TESTS_SNMP_LAB_START_H

#define START_LAB(lab)                                                                                                 \
    if (!(lab).usable())                                                                                               \
        GTEST_SKIP() << "snmpd or the net-snmp clients are missing";                                                   \
    ASSERT_TRUE((lab).start_master()) << (lab).dir;                                                                    \
    ASSERT_TRUE((lab).start_agent()) << (lab).dir

#endif
