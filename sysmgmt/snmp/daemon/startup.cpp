// cellmibd's start (main and the framework's start hook), its end (exit_handler), and
// the readers of snmptrap.tbl and dce_cf.db.
#include "agent.h"
#include "trap_table.h"

#include <cellmib/collectors.h>
#include <common/detach.h>
#include <common/process_runner.h>
#include <dce/dce_error.h>
#include <dce/dce_paths.h>
#include <dce/utc.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Brings the agent up in a fixed order and takes it down again. main settles the paths and hands
// control to SSAMain; agent_init reads the settings, registers the subagent, creates the mutexes
// and fills groups 1 to 4 before it starts the detached poll threads. The flag cellmibd_registered
// links start and end: it is set once registration succeeds, and exit_handler sends the shutdown
// trap and withdraws only when it finds it set. Fatal errors pass a nonzero line to exit_handler,
// so the process ends with status 1.
const char *HostName;
const char *CellName;

namespace {

// The four address bytes, copied unchanged into agt_info.address; the printable text is kept apart
// in ipaddress.
uint8_t *ipaddr;
dce_pthread_t log_thread_handle, svr_thread_handle;

const dce_svc_subcomp_t ssa_subcomps[] = {{"cellmibd", "DCE Subagent", ssa_s_subcomp_descr, 0},
                                          {nullptr, nullptr, 0, 0}};

[[noreturn]] void fatal(int line)
{
    exit_handler(line, __FILE__);
    std::_Exit(1);
}

void print_status_text(unsigned32 status, int line)
{
    dce_error_string_t text;
    int st = 0;
    dce_error_inq_text(status, text, &st);
    if (st != 0)
        return;
    char msg[512];
    std::snprintf(msg, sizeof msg, "%s (%d)\n", reinterpret_cast<char *>(text), line);
    agent_print_text(msg);
}

// The host's address text: the first line the host's address program prints, its line
// end removed; empty when it prints nothing. False only when its output file cannot be
// opened. The program runs with an argument vector, its output into the work file.
bool read_host_address(char *out, size_t size)
{
    // O_EXCL refuses an existing file, so a leftover from an earlier run has to be unlinked before
    // the open.
    std::string path = agent_work_dir() + "/snmp.ip";
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        dcehost::RunOptions o;
        o.stdin_fd = dcehost::RunOptions::kDevNull;
        o.stdout_fd = fd;
        dcehost::RunResult r;
        dcehost::run_program({"/usr/bin/printhostip"}, o, &r);
        close(fd);
    }
    // If the file could not be created there is normally nothing to open here either, which gives
    // the false result. Unlinking right after fopen removes the name on both paths, while the open
    // stream can still read the data.
    FILE *f = std::fopen(path.c_str(), "re");
    unlink(path.c_str());
    if (f == nullptr)
        return false;
    if (std::fgets(out, static_cast<int>(size), f) == nullptr)
        out[0] = '\0';
    std::fclose(f);
    // strcspn yields the full length when there is no line end, so the write then lands on the
    // existing terminator.
    out[std::strcspn(out, "\r\n")] = '\0';
    return true;
}

// The threads are detached because nothing joins them. A failed create and a failed detach are
// equally fatal, and the caller's line is passed on so that the exit trace points to the start
// that failed.
void start_thread(dce_pthread_t *handle, void *(*body)(void *), const char *what, int line)
{
    agent_trace("Start %s...\n", what);
    int rc = dce_pthread_create(handle, dce_pthread_attr_default, body, nullptr);
    if (rc == 0)
        rc = dce_pthread_detach(handle);
    if (rc != 0) {
        dce_svc_printf_withfile(DCE_SVC(ssa_svc_handle, ""), 0, svc_c_sev_error, ssa_s_thread_failed);
        fatal(line);
    }
}

} // namespace

// Without the file, the defaults of TrapTableSettings take effect. The intervals reach only
// iHBTimer and iBLTimer here; agent_init carries them over to iPoll and iLogPoll.
void SetRoutingType(void)
{
    TrapTableSettings s;
    std::string path = agent_dce_path() + "/etc/snmptrap.tbl";
    if (FILE *f = std::fopen(path.c_str(), "re")) {
        read_trap_table(f, s);
        std::fclose(f);
    }
    iRouting = s.routing;
    iHBTimer = s.heartbeat;
    iBLTimer = s.binlog;
    iTrace.store(s.trace);
}

// Works in local buffers and takes the lock only for the final copy, so no reader waits for the
// file. A name that is not found stays "Unavailable"; for the cell name, that text makes
// fill_origin_and_time call this function again before a later trap.
void get_host_cell(void)
{
    char host[64] = "Unavailable", cell[64] = "Unavailable";
    std::string path = agent_dce_path() + "/dce_cf.db";
    if (FILE *f = std::fopen(path.c_str(), "re")) {
        char line[255];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // 14 and 15 are the lengths of the two prefixes: "cellname /.../alpha" stores "alpha"
            // with its line end. If a key occurs twice, the last line wins.
            if (std::strncmp(line, "cellname /.../", 14) == 0)
                std::snprintf(cell, sizeof cell, "%.63s", line + 14);
            else if (std::strncmp(line, "hostname hosts/", 15) == 0)
                std::snprintf(host, sizeof host, "%.63s", line + 15);
        }
        std::fclose(f);
    }
    // Cuts each name at the first blank, control character or byte above 127, which also drops the
    // line end: "node1 x" becomes "node1". The terminator itself stops the scan.
    for (char *name : {host, cell}) {
        char *p = name;
        while (static_cast<unsigned char>(*p) > 32 && static_cast<unsigned char>(*p) <= 127)
            ++p;
        *p = '\0';
    }
    MibSharedFieldsLock lock;
    std::memcpy(Group4->host_name, host, sizeof host);
    std::memcpy(Group4->cell_name, cell, sizeof cell);
    // Both pointers refer into the record, so a later reread shows through them without a new
    // assignment.
    HostName = Group4->host_name;
    CellName = Group4->cell_name;
}

void exit_handler(int line, const char *file)
{
    agent_exiting.store(true);
    if (line != 0)
        agent_trace("ENTER exit handler... FROM: %s (%d)\n", file ? file : "?", line);
    else
        agent_trace("ENTER exit handler... FROM: agent_end()\n");
    // The exchange lets just one caller withdraw the agent, even if a second exit follows or runs
    // at the same time. The trap goes out while the agent is still registered, and the withdrawal
    // comes 60 seconds later.
    if (cellmibd_registered.exchange(0) == 1) {
        GenSubagentTrap(0);
        struct timespec grace {
            60, 0
        };
        dce_pthread_delay_np(&grace);
        agent_trace("Unregister the subagent...\n");
        agt_info.agent_status = SSA_AGENT_WITHDRAW;
        SSARegSubagent(&agt_info);
    }
    agent_trace("TERMINATING...\n");
    if (line != 0) {
        // a fatal end: a supervisor must not read it as success
        std::fflush(nullptr);
        // _Exit flushes no streams and runs no static destructors, hence the fflush before it.
        std::_Exit(1);
    }
}

void agent_init(void)
{
    unsigned32 st;
    dce_svc_set_progname("cellmibd", &st);
    if (st != svc_s_ok)
        fatal(__LINE__);
    ssa_svc_handle = dce_svc_register(ssa_subcomps, "ssa", &st);
    if (st != svc_s_ok)
        fatal(__LINE__);
    dce_msg_define_msg_table(ssa_g_table, ssa_g_table_size, &st);
    if (st != msg_s_ok)
        fatal(__LINE__);
    if (geteuid() != 0) {
        dce_svc_printf_withfile(DCE_SVC(ssa_svc_handle, ""), 0, svc_c_sev_notice, ssa_s_not_root);
        fatal(__LINE__);
    }
    if (chdir(agent_work_dir().c_str()) != 0) {
        // the work directory is made on first start; a failure leaves the current one
        std::string d = agent_dce_path() + "/var/sysmgmt";
        // mkdir makes one level at a time, so the parents come first; for a directory that already
        // exists the call merely fails.
        mkdir(d.c_str(), 0755);
        mkdir((d + "/adm").c_str(), 0755);
        mkdir(agent_work_dir().c_str(), 0700);
        if (chdir(agent_work_dir().c_str()) != 0) {
        }
    }
    SetRoutingType();
    // A negative setting keeps the value iPoll already has. 0 is taken over and means paused,
    // which makes the gate below be locked.
    if (iHBTimer >= 0)
        iPoll.store(iHBTimer);
    if (iBLTimer >= 0)
        iLogPoll.store(iBLTimer);
    // Zeroes the records and sets their row pointers, so it has to precede the fill calls and the
    // threads.
    create_instance();
    agent_trace("ENTER DCE SNMP subagent...\n");
    agent_trace("*** iRouting=%d; iHBTimer=%d; iBLTimer=%d\n", iRouting, iHBTimer, iBLTimer);
    agent_trace("Initializing...\n");

    // Static because ipaddress keeps pointing at it after this function has returned.
    static char address[256];
    if (!read_host_address(address, sizeof address)) {
        agent_print_text("Unable to determine ipaddress.");
        fatal(__LINE__);
    }
    ipaddress = address;

    agt_info.agent_id = SSASubagentOpen(10, "DCE SNMP Subagent");
    if (agt_info.agent_id == 0) {
        agent_print_text("SSASubagentOpen failed after 10 retries.");
        fatal(__LINE__);
    }
    ipaddr = static_cast<uint8_t *>(std::calloc(4, 1));
    if (ipaddr == nullptr)
        agent_out_of_memory(__LINE__, __FILE__);
    char error_text[SSA_ERROR_TEXT_MAX] = "";
    if (get_my_ip_address(ipaddr, error_text) != 0) {
        char msg[SSA_ERROR_TEXT_MAX + 64];
        std::snprintf(msg, sizeof msg, "get_my_ip_address failure = %s.", error_text);
        agent_print_text(msg);
        fatal(__LINE__);
    }
    agt_info.agent_status = SSA_AGENT_REGISTER;
    agt_info.name = strdup("Vantor DCE SNMP Subagent");
    if (agt_info.name == nullptr)
        agent_out_of_memory(__LINE__, __FILE__);
    agt_info.address.sin_family = AF_INET;
    agt_info.address.sin_port = 0;
    std::memcpy(&agt_info.address.sin_addr, ipaddr, 4);
    // Both 0 and 1 count as success; any other result is fatal.
    int32_t rc = SSARegSubagent(&agt_info);
    if (rc != 0 && rc != 1) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "SSARegSubagent failed with rc=%d.", rc);
        agent_print_text(msg);
        fatal(__LINE__);
    }
    cellmibd_registered.store(1);

    // The mutexes must exist before the gates are locked, the threads start and the first trap
    // takes trapmutex.
    for (dce_pthread_mutex_t *m : {&hbmutex, &logmutex, &stsmutex, &trapmutex, &gp5mutex, &trcmutex}) {
        int r = dce_pthread_mutex_init(m, dce_pthread_mutexattr_default);
        if (r != 0) {
            cellmib_report_api_failure("pthread_mutex_init", r);
            fatal(__LINE__);
        }
    }
    // Locked before the poll threads exist: with iPoll at 0 the heartbeat loop then blocks on
    // hbmutex until the request thread lets go of it.
    if (iPoll.load() == 0)
        agent_lock(&hbmutex, __LINE__, __FILE__);
    if (iLogPoll.load() == 0)
        agent_lock(&logmutex, __LINE__, __FILE__);
    trc_defined.store(1);

    fill_group1_info();
    fill_group2_info();
    fill_group3_info();
    fill_group4_info();

    // Only routing 1 needs the event service. The handler is registered before the bin-log thread
    // starts, and a failure ends the agent.
    if (iRouting == 1) {
        agent_trace("Call ems_consumer_handler_register()...\n");
        error_status_t est;
        ems_consumer_handler_register(EventHandler, &est);
        if (est != error_status_ok) {
            print_status_text(est, __LINE__);
            fatal(__LINE__);
        }
        start_thread(&log_thread_handle, cThreadForBinLog, "CThreadForBinLog", __LINE__);
    }
    start_thread(&svr_thread_handle, CThreadForHeartbeatMonitor, "CThreadForHeartbeatMonitor", __LINE__);
    GenSubagentTrap(1);
    agent_trace("%s: %s\n", "cellmibd", Group3->subagt_up_time);
    agent_trace("Startup complete...\n");
}

void agent_end(void) { exit_handler(0, __FILE__); }

// These three have nothing to do, since the polling runs on its own threads.
void agent_loop(void) {}
void agent_select_info(void *, int *) {}
void agent_select_callback(void *) {}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-d") == 0) {
            iDebug = 1;
            break;
        }
    if (iDebug != 1 && dcehost::detach() != 0)
        std::exit(1);
    char path[256];
    // A path of 255 characters still fits with its terminator and 256 is refused, so the copy
    // below never cuts the path short.
    if (std::strlen(dceshared_path) >= sizeof path) {
        std::fprintf(stderr, "cellmibd: the installation path is longer than %zu characters\n", sizeof path - 1);
        return 1;
    }
    std::snprintf(path, sizeof path, "%s", dceshared_path);
    // Must come before the first use of agent_work_dir and before SSAMain, because the agent's
    // files are named from this path.
    agent_set_dce_path(path);
    unlink((agent_work_dir() + "/cellmibd.trace").c_str());
    std::snprintf(default_config_file, SSA_PATH_MAX, "%s/etc/cellmibd.reg", path);
    std::snprintf(default_sec_config_file, SSA_PATH_MAX, "%s/etc/cellmibd.acl", path);
    std::snprintf(default_error_file, SSA_PATH_MAX, "%s/etc/cellmibd.log", path);
    int status = SSAMain(argc, argv);
    // the poll threads and the event service's thread are detached and run until the
    // process ends: end without tearing down what they may still be using
    std::fflush(nullptr);
    std::_Exit(status);
}
