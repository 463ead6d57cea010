/* The framework's main loop over net-snmp's AgentX subagent support: one request
 * thread owns the library; other threads reach it through a job queue and a wake-up
 * pipe in the loop's select set. */
#include "framework.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

extern "C" {
extern netsnmp_session *main_session; // the AgentX session; null while the master is away
}

namespace ssa {
namespace {

enum class LoopState { before, running, ended };

struct JobDone {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

struct Job {
    std::function<void()> fn;
    std::shared_ptr<JobDone> done;
};

std::mutex g_mu; // guards the queue and the loop state
std::deque<Job> g_jobs;
LoopState g_state = LoopState::before;
pthread_t g_request_thread;
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;
int32_t g_next_agent_id = 0;

void on_stop_signal(int)
{
    int saved = errno;
    g_stop = 1;
    if (g_wake[1] >= 0) {
        ssize_t w = write(g_wake[1], "s", 1);
        (void)w;
    }
    errno = saved;
}

void wake()
{
    if (g_wake[1] >= 0) {
        ssize_t w = write(g_wake[1], "j", 1);
        (void)w; // a full pipe already holds a wake-up
    }
}

void finish(Job &job)
{
    job.fn();
    if (job.done) {
        std::lock_guard<std::mutex> lk(job.done->mu);
        job.done->done = true;
        job.done->cv.notify_all();
    }
}

void run_jobs()
{
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            if (g_jobs.empty())
                return;
            job = std::move(g_jobs.front());
            g_jobs.pop_front();
        }
        finish(job);
    }
}

// One pass of the loop: wait for input (at most *limit when given), then read,
// time out, run alarms and queued jobs.
void serve_once(const timeval *limit)
{
    agent_loop();
    take_master_requests(main_session);
    read_master_directly(main_session);
    fd_set fds;
    FD_ZERO(&fds);
    int numfds = 0;
    int block = 1;
    timeval tv{};
    snmp_select_info(&numfds, &fds, &tv, &block);
    if (limit != nullptr && (block || timercmp(limit, &tv, <))) {
        tv = *limit;
        block = 0;
    }
    FD_SET(g_wake[0], &fds);
    if (g_wake[0] >= numfds)
        numfds = g_wake[0] + 1;
    agent_select_info(&fds, &numfds);
    int n = select(numfds, &fds, nullptr, nullptr, block ? nullptr : &tv);
    if (n > 0) {
        if (FD_ISSET(g_wake[0], &fds)) {
            char buf[64];
            while (read(g_wake[0], buf, sizeof buf) > 0) {
            }
            FD_CLR(g_wake[0], &fds);
        }
        snmp_read(&fds);
        agent_select_callback(&fds);
    } else if (n == 0) {
        snmp_timeout();
    } else if (errno != EINTR) {
        snmp_log(LOG_ERR, "select: %s\n", strerror(errno));
    }
    run_alarms();
    run_jobs();
    netsnmp_check_outstanding_agent_requests();
}

const char *program_name(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return "subagent";
    const char *slash = std::strrchr(argv[0], '/');
    return slash != nullptr ? slash + 1 : argv[0];
}

} // namespace

bool on_request_thread()
{
    std::lock_guard<std::mutex> lk(g_mu);
    return g_state == LoopState::running && pthread_equal(pthread_self(), g_request_thread);
}

bool run_on_request_thread(std::function<void()> job, bool wait, double wait_seconds)
{
    Job j{std::move(job), wait ? std::make_shared<JobDone>() : nullptr};
    {
        std::unique_lock<std::mutex> lk(g_mu);
        if (g_state == LoopState::ended)
            return false;
        bool here = g_state == LoopState::before || pthread_equal(pthread_self(), g_request_thread);
        if (!here) {
            g_jobs.push_back(j);
        } else {
            lk.unlock();
            finish(j);
            return true;
        }
    }
    wake();
    if (!wait)
        return true;
    std::unique_lock<std::mutex> lk(j.done->mu);
    return j.done->cv.wait_for(lk, std::chrono::duration<double>(wait_seconds), [&] { return j.done->done; });
}

void log_error(const std::string &text) { snmp_log(LOG_ERR, "%s\n", text.c_str()); }

} // namespace ssa

using namespace ssa;

extern "C" int SSAMain(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    const char *name = program_name(argc, argv);
    if (default_error_file[0] != '\0')
        snmp_enable_filelog(default_error_file, 1);
    else
        snmp_enable_stderrlog();

    Settings settings;
    std::string why;
    if (!read_settings(default_config_file, settings, why)) {
        log_error(why);
        return 1;
    }
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_error(std::string("pipe: ") + strerror(errno));
        return 1;
    }

    // the library: an AgentX subagent that reads no configuration or state files of
    // the host and keeps its timers off signals (the agent has other threads)
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);

    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // the agent answers by its own tables and needs no MIB modules parsed
    setenv("MIBS", "", 1);
    init_agent(name);
    // after init_agent, which sets the library's own defaults for these
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, settings.ping_seconds);
    if (!settings.agentx_socket.empty())
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, settings.agentx_socket.c_str());
    init_snmp(name);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_request_thread = pthread_self();
        g_state = LoopState::running;
    }

    agent_init();
    while (!g_stop)
        serve_once(nullptr);
    agent_end();

    run_jobs();
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_state = LoopState::ended;
    }
    run_jobs();
    withdraw_mib();
    snmp_shutdown(name);
    return 0;
}

extern "C" int32_t SSASubagentOpen(int32_t retries, const char *)
{
    if (!on_request_thread())
        return 0;
    for (int32_t i = 0; main_session == nullptr && i < retries; ++i) {
        // a second of serving lets the library's reconnection alarm try again
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (main_session == nullptr && std::chrono::steady_clock::now() < until) {
            timeval limit{0, 100000};
            serve_once(&limit);
        }
    }
    if (main_session == nullptr) {
        log_error("no AgentX master agent");
        return 0;
    }
    return ++g_next_agent_id;
}

extern "C" int32_t SSARegSubagent(SSAAgentInfo *agent)
{
    if (agent == nullptr)
        return 2;
    if (agent->agent_status == SSA_AGENT_REGISTER) {
        // shared with the job: a job that outlives the wait must not touch this frame
        struct Result {
            bool ok = false;
            std::string why;
        };
        auto result = std::make_shared<Result>();
        bool ran = run_on_request_thread([result] { result->ok = register_mib(result->why); }, true);
        if (!ran || !result->ok) {
            log_error("registration refused: " +
                      (ran ? result->why : std::string("the request thread does not answer")));
            return 2;
        }
        return 0;
    }
    if (agent->agent_status == SSA_AGENT_WITHDRAW) {
        run_on_request_thread(withdraw_mib, true);
        return 0;
    }
    return 2;
}
