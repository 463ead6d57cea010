// A sandboxed host for cellmibd: its installation, environment and the traps it sends.
#include "cellmibd_site.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace cellmibd_site {

// Fills the directory tree that DCELOCAL names, builds the environment for the programs under
// test, and judges their traps by counting text in the receiver's log. lay_out_installation needs
// a usable Lab, because it copies the cellmibd.reg that the Lab constructor wrote, and it must run
// before the agent starts.
const std::string kBin = std::string(DCEHOST_BINARY_DIR) + "/bin/";

std::string dcelocal()
{
    const char *d = std::getenv("DCELOCAL");
    return d ? d : "";
}

void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void lay_out_installation(const snmplab::Lab &lab, const std::string &cfg_dat)
{
    std::string d = dcelocal();
    write(d + "/dce_cf.db", "cellname /.../lab.cell\nhostname hosts/box1\n");
    write(d + "/etc/cfg.dat", cfg_dat);
    // trace=1: intervals in seconds (scaled by the test clock) and a trace file
    write(d + "/etc/snmptrap.tbl", "# test settings\nROUTING=BinLog\nheartbeat=50\nbinlog=50\ntrace=1\n");
    write(d + "/etc/cellmibd.reg", snmplab::read_file(lab.dir + "/cellmibd.reg"));
    write(d + "/etc/pkginfo.dat",
          snmplab::read_file(std::string(DCEHOST_SOURCE_DIR) + "/platform/bin/tests/pkginfo.dat"));
    // The bin log named by agent_env goes here.
    mkdir((d + "/var/svc").c_str(), 0755);
}

std::vector<std::string> agent_env(int time_scale, const std::vector<std::string> &extra)
{
    const char *path = std::getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" + std::string(DCEHOST_SOURCE_DIR) + "/platform/bin:" + (path ? path : "/usr/bin:/bin"),
        "DCEHOST_TIME_SCALE=" + std::to_string(time_scale), "SVC_NOTICE=BINFILE:" + dcelocal() + "/var/svc/bin.log"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Counts over the whole log, so waiting for a repeated trap needs times = 2; with 1 the earlier
// one would satisfy it at once.
bool wait_trap(const snmplab::Lab &lab, const std::string &text, size_t times)
{
    return snmplab::wait_for([&] { return count(snmplab::read_file(lab.dir + "/traps.log"), text) >= times; }, 30);
}

} // namespace cellmibd_site
