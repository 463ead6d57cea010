/* Fakes of the status collectors and of agent start-up's exit, for tests: they keep
 * the collector contract (30-second rule, placeholder rows) over made-up values and
 * count what they do. */
#ifndef CELLMIB_FAKE_COLLECTORS_H
#define CELLMIB_FAKE_COLLECTORS_H

#include <time.h>

struct FakeCollectorSettings {
    int rows[22];     /* rows a table's fake server reports (groups 5, 13, 14, 18, 21) */
    int delay_ms[22]; /* a refill of the group takes this long */
    time_t clock;     /* 0: the real time */
};

extern FakeCollectorSettings fake_settings;
extern int fake_refills[22]; /* refills done, per group */
extern int fake_exit_calls;

/* Defaults (3 servers, 3 clearinghouses, 2 cached, 2 time servers, 1 strength
 * server), then overrides from a text such as "rows13=0,delay9=3000". */
void fake_collectors_configure(const char *overrides);

#endif
