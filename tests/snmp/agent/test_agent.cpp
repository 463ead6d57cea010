/* A subagent for the end-to-end tests: the framework with cellmibd's MIB tables and
 * accessors over the fake collectors, started the way the agent starts (records,
 * groups 1 to 4, open, register, "ready" trap), and one more trap sent from a
 * worker thread.
 *
 *   cellmib_test_agent <registration file> <error file> [fake settings]    */
#include "dcemib.h"
#include "fake_collectors.h"

#include <cellmib/agent_services.h>
#include <cellmib/collectors.h>
#include <cellmib/mib_records.h>

#include <ssa/subagent.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// Runs a subagent whose setup and teardown sit in the agent_ hooks, while main only stores the
// paths, configures the fakes and enters SSAMain. Setup fills the record groups first, because
// registration and traps build on them, then opens, registers and sends two traps. The hooks share
// one agent record, which teardown reuses to withdraw.
char default_config_file[SSA_PATH_MAX];
char default_sec_config_file[SSA_PATH_MAX];
char default_error_file[SSA_PATH_MAX];

namespace {

SSAAgentInfo g_agent;
std::mutex g_trap_lock;
std::thread g_worker;

void send_trap(const char *text, int line)
{
    // Both threads fill the same Group19 record and table globals, so the lock is held until the
    // send returns; otherwise one trap could carry the other's text.
    std::lock_guard<std::mutex> lk(g_trap_lock);
    std::snprintf(Group19->event_type, sizeof Group19->event_type, "DCE Status");
    std::snprintf(Group19->event_text, sizeof Group19->event_text, "%s", text);
    std::snprintf(Group19->event_severity, sizeof Group19->event_severity, "AVAILABLE");
    // Cell and host names are copied from Group4, so fill_group4_info has to run before the first
    // trap.
    std::snprintf(Group19->cell_name, sizeof Group19->cell_name, "%s", Group4->cell_name);
    std::snprintf(Group19->host_name, sizeof Group19->host_name, "%s", Group4->host_name);
    std::snprintf(Group19->program, sizeof Group19->program, "Vantor DCE for Solaris");
    Group19->thread_id = 1;
    std::snprintf(Group19->file, sizeof Group19->file, "test_agent.cpp");
    Group19->line = line;
    // The send call receives only the trap's name, so the generated tables are put in place
    // through these globals beforehand.
    numCallItem = genNumCallItem;
    numTrapElem = genNumTrapElem;
    callItem = genCallItem;
    trapTableMap = genTrapTableMap;
    trapBucket = genTrapBucket;
    trapAnyEnterpriseInfo = genTrapAnyEnterpriseInfo;
    _SSASendTrap3("DCETrap");
}

} // namespace

void agent_init(void)
{
    create_instance();
    // Each setup step that fails ends the process with its own exit code, 3 to 6, and _Exit skips
    // static destructors and atexit handlers.
    if (dce_pthread_mutex_init(&hbmutex, dce_pthread_mutexattr_default) != 0 ||
        dce_pthread_mutex_init(&logmutex, dce_pthread_mutexattr_default) != 0)
        std::_Exit(6);
    fill_group1_info();
    fill_group2_info();
    fill_group3_info();
    fill_group4_info();
    g_agent.agent_id = SSASubagentOpen(10, "DCE SNMP Subagent");
    if (g_agent.agent_id == 0)
        std::_Exit(3);
    g_agent.agent_status = SSA_AGENT_REGISTER;
    g_agent.name = strdup("Vantor DCE SNMP Subagent");
    g_agent.address.sin_family = AF_INET;
    if (get_my_ip_address(reinterpret_cast<uint8_t *>(&g_agent.address.sin_addr), nullptr) != 0)
        std::_Exit(4);
    int32_t rc = SSARegSubagent(&g_agent);
    // Both 0 and 1 count as success here.
    if (rc != 0 && rc != 1)
        std::_Exit(5);
    send_trap("The DCE SNMP Subagent is ready to receive requests.", 1);
    // queued by the worker, sent by the request thread once it serves
    g_worker = std::thread([] { send_trap("A trap from a worker thread.", 2); });
    // Joining here keeps a joinable std::thread from reaching its destructor at exit, which would
    // call std::terminate.
    g_worker.join();
}

void agent_end(void)
{
    // The name is a strdup copy, so it is freed only after the withdrawal that still passes the
    // record.
    g_agent.agent_status = SSA_AGENT_WITHDRAW;
    SSARegSubagent(&g_agent);
    std::free(g_agent.name);
}

void agent_loop(void) {}
void agent_select_info(void *, int *) {}
void agent_select_callback(void *) {}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <registration file> <error file> [fake settings]\n", argv[0]);
        return 2;
    }
    std::snprintf(default_config_file, SSA_PATH_MAX, "%s", argv[1]);
    std::snprintf(default_error_file, SSA_PATH_MAX, "%s", argv[2]);
    fake_collectors_configure(argc > 3 ? argv[3] : "");
    return SSAMain(argc, argv);
}
