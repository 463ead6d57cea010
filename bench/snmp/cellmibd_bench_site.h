// cellmibd over snmpd beside the stand-in DCE daemons answering from the control queries'
// fixture cell, as the benchmarks of bench/snmp run it inside a sandbox.
#ifndef BENCH_SNMP_CELLMIBD_BENCH_SITE_H
#define BENCH_SNMP_CELLMIBD_BENCH_SITE_H

#include "snmp_lab.h"

#include <string>
#include <vector>

namespace cellmibd_bench {

// Every server of the site: snmpd (lab.master), cellmibd (lab.agent) and the daemons.
struct Site {
    snmplab::Lab lab;
    snmplab::Process dced, cdsd, cdsadv, cdsclerk, dtsd, emsd;
};

// Starts the site, cellmibd last with the agent's login; the suite's clock runs
// time_scale times faster. False when a server did not start or answer.
bool start_site(Site &s, int time_scale);

// This program run again with args inside a sandbox (with the host's address command);
// its exit status, and what it printed in out.
int rerun_in_sandbox(const std::vector<std::string> &args, std::string &out);

} // namespace cellmibd_bench

#endif
