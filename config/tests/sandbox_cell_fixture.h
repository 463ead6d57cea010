// The cell fixture for tests that run in a sandbox of their own (stand-in daemons,
// port 135, probes by process name).
#pragma once

#include "cell_fixture.h"

#include <sandbox/sandbox_test.h>

#define RUN_IN_SANDBOX()                                                                                               \
    do {                                                                                                               \
        if (!::sandbox::inside()) {                                                                                    \
            SANDBOX_RERUN_CURRENT_TEST();                                                                              \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)
