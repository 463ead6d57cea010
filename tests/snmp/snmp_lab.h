// A private SNMP setting for one test: its own directory, an snmpd master on a free
// loopback port with a unix AgentX socket, optionally snmptrapd, the test subagent, and
// the net-snmp clients run against them. Every process started is stopped by the
// destructor; the directory is kept when the test failed.
#ifndef TESTS_SNMP_LAB_H
#define TESTS_SNMP_LAB_H

#include <test_support/host_needs.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace snmplab {

struct Result {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output and standard error together
};

// Runs a program with its arguments and the given extra environment; waits for it.
Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

class Process {
  public:
    Process() = default;
    ~Process() { stop(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // starts argv with output to log; false when it could not be started
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log);
    // SIGTERM, then SIGKILL after a grace period; returns the exit status or -1
    int stop(double grace_seconds = 5.0);
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

bool wait_for(const std::function<bool()> &done, double seconds);
std::string read_file(const std::string &path);
int free_udp_port();

struct LabOptions {
    int agentx_timeout = 30; // the master's wait for the subagent, seconds
    bool trap_receiver = false;
    std::string fake;           // fake collector settings of the subagent
    std::string master_lines;   // more lines for snmpd.conf
    std::string master_modules; // snmpd's -I list for the master (e.g. "-ifTable" leaves one out)
};

class Lab {
  public:
    explicit Lab(const LabOptions &options = {});
    ~Lab();

    bool usable() const { return usable_; }                 // the peers are installed
    const std::string &missing() const { return missing_; } // the programs that are not
    bool start_master();
    bool stop_master();
    bool start_agent();
    // snmpd itself as an AgentX subagent of the master, with only the given modules
    // (snmpd's -I list); it answers the subtrees they register through the master
    bool start_snmpd_subagent(const std::string &modules);
    bool agent_answers(); // aManufacturer.0 can be read

    // a net-snmp client (snmpget, snmpwalk, ...) against the master: SNMPv2c with the
    // community ("public" reads, "private" may also set the DCE subtree), the options,
    // the master's address, then the operands
    Result client(const std::string &tool, const std::vector<std::string> &options,
                  const std::vector<std::string> &operands, const std::string &community = "public");

    std::string dir;
    int port = 0;
    int trap_port = 0;
    Process master, agent, trapd, snmpd_subagent;

  private:
    void write_master_conf();
    LabOptions options_;
    bool usable_ = false;
    std::string missing_;
    std::vector<std::string> env_;
};

} // namespace snmplab

#endif
