// A private SNMP setting for one test: directory, snmpd master, processes and commands.
#include "snmp_lab.h"

#include <sandbox/program_output.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs the peers of one SNMP test and the tools that query them. The Lab constructor checks the
// programs, makes a temporary directory, writes the configuration into it and may start the trap
// receiver; start_master and then start_agent bring up the rest, and client sends requests to the
// master. Peers are held as Process objects, while short-lived tools go through run; both get the
// test's environment overlaid by merged_env. The ports are written into snmpd.conf, so a changed
// port takes effect only after write_master_conf and a new start of the master.
extern char **environ;

namespace snmplab {
namespace {

const char kSnmpd[] = "/usr/sbin/snmpd";
const char kSnmptrapd[] = "/usr/sbin/snmptrapd";
const char kClients[] = "/usr/bin/";

// An inherited variable is left out when extra sets the same name, because getenv commonly returns
// the first match and would hide a later one. The comparison includes the "=", so "PATHX=1" does
// not replace PATH.
std::vector<std::string> merged_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string var(*e);
        std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const std::string &x : extra)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            out.push_back(var);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pointers refer to the strings inside v, which must outlive the result and stay unchanged.
// execve needs the null at the end.
std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (std::string &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path);
    f << text;
}

} // namespace

Result run(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    sandbox::Output o = sandbox::run_capturing(argv, {.env = merged_env(env)});
    Result r;
    r.out = o.out;
    // Any other status leaves the -1 that Result starts with: 1 stays 1, while 143 becomes -1.
    if (o.status >= 0 && o.status < 128)
        r.status = o.status;
    return r;
}

bool Process::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log)
{
    // A child still held by this object is ended first; otherwise its pid would be overwritten and
    // nothing could stop or reap it.
    stop();
    // The argument and environment arrays are built before the fork, since the child of a process
    // with threads may call only async-signal-safe functions until execve, and allocating memory
    // is not one of them.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = merged_env(env);
    std::vector<char *> cargs = c_strings(args), cenv = c_strings(envs);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // a test that dies on its own does not leave its peers running
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, in which case the death signal would
        // never come; a changed parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        // The copies made by dup2 do not inherit close-on-exec, so the output stays open across
        // execve while fd itself is closed.
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // There is no PATH search, so argv[0] must be a path. A failure here shows up only as exit
        // status 127, after start has already returned true.
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    close(fd);
    if (pid < 0)
        return false;
    pid_ = pid;
    status_ = -1;
    return true;
}

bool Process::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // The child is reaped by this call, so its status is kept for a later stop(). The pid is
        // cleared because the system may give the number to another process, which stop() would
        // then signal.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

int Process::stop(double grace_seconds)
{
    // Covers a process that was never started, which gives -1, and one whose end was already seen,
    // which gives its stored status.
    if (pid_ <= 0)
        return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
    for (;;) {
        // waitpid has no time limit, so it is polled without blocking until the grace period is
        // over.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            break;
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            // Blocking is acceptable here because SIGKILL cannot be caught or ignored. A child
            // ended by a signal is reported as -1.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

bool wait_for(const std::function<bool()> &done, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so it runs at least once, and once more after the
    // last sleep. A slow condition is not interrupted and can overrun the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// A file that does not exist yet reads as an empty string, which lets the waits poll a log before
// its writer has created it.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then reports. The socket
// is closed before returning, so the port is not reserved. The result is 0 on failure.
int free_udp_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

Lab::Lab(const LabOptions &options) : options_(options)
{
    std::string agent_bin = std::string(DCEHOST_BINARY_DIR) + "/tests/cellmib_test_agent";
    std::vector<std::string> needed{kSnmpd, std::string(kClients) + "snmpwalk", agent_bin};
    if (options.trap_receiver)
        needed.push_back(kSnmptrapd);
    // The loop goes through the whole list, so missing() names every absent program at once.
    for (const std::string &program : needed)
        if (access(program.c_str(), X_OK) != 0)
            missing_ += (missing_.empty() ? "" : ", ") + program;
    usable_ = missing_.empty();
    char tmpl[] = "/tmp/cellmib.XXXXXX";
    // mkdtemp replaces the X's in tmpl itself. On this early return dir stays empty, which tells
    // the destructor that there is nothing to remove.
    if (!usable_ || mkdtemp(tmpl) == nullptr) {
        usable_ = false;
        return;
    }
    dir = tmpl;
    mkdir((dir + "/persist").c_str(), 0700);
    port = free_udp_port();
    trap_port = free_udp_port();
    env_ = {"SNMPCONFPATH=" + dir, "SNMP_PERSISTENT_DIR=" + dir + "/persist"};

    write_file(dir + "/snmp.conf", "mibdirs +" + std::string(DCEHOST_BINARY_DIR) + "/share/snmp/mibs\nmibs DCE-MIB\n");
    write_master_conf();
    write_file(dir + "/cellmibd.reg", "agentx-socket " + dir + "/agentx.sock\nagentx-ping 1\n");
    write_file(dir + "/snmptrapd.conf", "authCommunity log public\n");

    // a port found free may be taken by a parallel test before the peer binds it: try
    // another one
    for (int attempt = 0; options.trap_receiver && attempt < 3; ++attempt) {
        // reads snmptrapd.conf and snmp.conf (the DCE MIB) from the lab's directory
        trapd.start({kSnmptrapd, "-f", "-Lf", dir + "/traps.log", "-p", dir + "/snmptrapd.pid",
                     "udp:127.0.0.1:" + std::to_string(trap_port)},
                    env_, dir + "/snmptrapd.out");
        // The wait also ends when the receiver exits, so a taken port leads to the next attempt
        // without using up the 30 seconds.
        wait_for(
            [&] {
                return !trapd.running() || read_file(dir + "/traps.log").find("NET-SNMP version") != std::string::npos;
            },
            30);
        if (trapd.running())
            break;
        trap_port = free_udp_port();
        // The trap2sink line holds the receiver's port, so the master's file must follow the
        // change.
        write_master_conf();
    }
}

void Lab::write_master_conf()
{
    // the master: loopback only; anyone on loopback may read, and only the DCE
    // subtree may be set
    std::string conf = "agentaddress udp:127.0.0.1:" + std::to_string(port) + "\n" +
                       "master agentx\n"
                       "agentXSocket " +
                       dir +
                       "/agentx.sock\n"
                       "agentXPerms 0600 0700\n"
                       "agentXTimeout " +
                       std::to_string(options_.agentx_timeout) +
                       "\n"
                       "agentXRetries 0\n"
                       "rocommunity public 127.0.0.1\n"
                       "rwcommunity private 127.0.0.1 .1.3.22.1.7.1\n";
    // These lines must end with a newline, or the trap2sink line would be joined to the last of
    // them.
    conf += options_.master_lines;
    if (options_.trap_receiver)
        conf += "trap2sink 127.0.0.1:" + std::to_string(trap_port) + " public\n";
    write_file(dir + "/snmpd.conf", conf);
}

Lab::~Lab()
{
    // The subagents end before the master and the receiver ends last, so traps sent during the
    // shutdown can still be logged.
    agent.stop();
    snmpd_subagent.stop();
    master.stop();
    trapd.stop();
    if (!dir.empty()) {
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
        } else {
            // The error_code form does not throw on a failed removal; an exception leaving a
            // destructor would end the test program.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
}

bool Lab::start_master()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A socket file left by an earlier master would pass the access check below before the new
        // one listens.
        unlink((dir + "/agentx.sock").c_str());
        std::vector<std::string> argv = {
            kSnmpd, "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", dir + "/snmpd.log", "-p", dir + "/snmpd.pid"};
        if (!options_.master_modules.empty())
            argv.insert(argv.end(), {"-I", options_.master_modules});
        if (!master.start(argv, env_, dir + "/snmpd.out"))
            return false;
        // The wait is also satisfied when the master has exited, hence the second running() check
        // after it.
        bool up = wait_for(
            [&] {
                return !master.running() || (access((dir + "/agentx.sock").c_str(), F_OK) == 0 &&
                                             client("snmpget", {"-On", "-t", "1"}, {".1.3.6.1.2.1.1.3.0"}).status == 0);
            },
            30);
        if (up && master.running())
            return true;
        // its port was taken meanwhile (see the trap receiver): another one
        master.stop();
        port = free_udp_port();
        write_master_conf();
    }
    return false;
}

// True only for exit status 0; a master that had to be killed gives false.
bool Lab::stop_master() { return master.stop() == 0; }

bool Lab::start_agent()
{
    std::string bin = std::string(DCEHOST_BINARY_DIR) + "/tests/cellmib_test_agent";
    if (!agent.start({bin, dir + "/cellmibd.reg", dir + "/cellmibd.log", options_.fake}, env_, dir + "/agent.out"))
        return false;
    // The check goes through the master, so start_master must have succeeded first.
    return wait_for([&] { return agent_answers(); }, 30);
}

bool Lab::start_snmpd_subagent(const std::string &modules)
{
    write_file(dir + "/subagent.conf", "agentXSocket " + dir + "/agentx.sock\n");
    // Returns as soon as the process is forked, without waiting for its modules to register;
    // callers must wait for the subtrees they need.
    return snmpd_subagent.start(
        {kSnmpd, "-f", "-X", "-C", "-c", dir + "/subagent.conf", "-I", modules, "-Lf", dir + "/subagent.log", "-p",
         dir + "/subagent.pid"},
        {"SNMPCONFPATH=" + dir + "/subagent", "SNMP_PERSISTENT_DIR=" + dir + "/persist", "MIBS="},
        dir + "/subagent.out");
}

bool Lab::agent_answers()
{
    Result r = client("snmpget", {"-Oqv"}, {"DCE-MIB::aManufacturer.0"});
    // The text is compared as well, because snmpget can exit with 0 when the object does not exist
    // and print a message in place of the value.
    return r.status == 0 && r.out.find("Vantor Corporation") != std::string::npos;
}

Result Lab::client(const std::string &tool, const std::vector<std::string> &options,
                   const std::vector<std::string> &operands, const std::string &community)
{
    // A request is sent once and given five seconds. The caller's options follow these defaults
    // and so override them: start_master passes "-t 1" to wait one second per probe.
    std::vector<std::string> argv = {kClients + tool, "-v2c", "-c", community, "-t", "5", "-r", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("udp:127.0.0.1:" + std::to_string(port));
    argv.insert(argv.end(), operands.begin(), operands.end());
    return run(argv, env_);
}

} // namespace snmplab
