// A host for cellmibd inside a sandbox: the installation it reads (cell names,
// configured servers, settings, packages), the environment it and the stand-in daemons
// run with, and waits on what the trap receiver logged.
#ifndef TESTS_SNMP_CELLMIBD_SITE_H
#define TESTS_SNMP_CELLMIBD_SITE_H

#include "snmp_lab.h"

#include <string>
#include <vector>

namespace cellmibd_site {

extern const std::string kBin; // the build's programs

std::string dcelocal();
void write(const std::string &path, const std::string &text);
size_t count(const std::string &text, const std::string &what);

// The installation for the agent of this lab: cfg.dat names the servers configured.
void lay_out_installation(const snmplab::Lab &lab,
                          const std::string &cfg_dat = "dced:sec_cl 2\ncdsd 2\nemsd 2\nsnmp 2\n");

// PATH with the stand-in host commands, the time scale (the suite clock runs that many
// times faster), the serviceability bin log; then the extra variables.
std::vector<std::string> agent_env(int time_scale = 100, const std::vector<std::string> &extra = {});

bool wait_trap(const snmplab::Lab &lab, const std::string &text, size_t times = 1);

} // namespace cellmibd_site

#endif
