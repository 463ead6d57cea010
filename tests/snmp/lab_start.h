// Starts the master and the subagent of a lab; where the peers are not installed the test
// is skipped, or fails under CI (test_support/host_needs.h).
#ifndef TESTS_SNMP_LAB_START_H
#define TESTS_SNMP_LAB_START_H

#include <test_support/host_needs.h>

#define START_LAB(lab)                                                                                                 \
    if (!(lab).usable())                                                                                               \
        MISSING((lab).missing());                                                                                      \
    ASSERT_TRUE((lab).start_master()) << (lab).dir;                                                                    \
    ASSERT_TRUE((lab).start_agent()) << (lab).dir

#endif
