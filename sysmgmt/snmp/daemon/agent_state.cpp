// The agent's process-wide settings, paths, locks, messages and trace.
#include "agent.h"

#include <dce/utc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <common/write_all.h>

// Starting values, in force until the start-up settings are read. The atomic ones can be read from
// any thread without a lock; the plain ones have no such protection.
int32_t iDebug = 0;
int32_t iRouting = 1;
int32_t iHBTimer = -1;
int32_t iBLTimer = -1;
std::atomic<int32_t> iTrace{0};
// 1 means trcmutex may be used. Until then agent_trace_at writes its lines without a lock.
std::atomic<int32_t> trc_defined{0};
std::atomic<int32_t> cellmibd_registered{0};
std::atomic<bool> agent_exiting{false};
dce_pthread_mutex_t stsmutex, trapmutex, gp5mutex, trcmutex;
SSAAgentInfo agt_info;
char *ipaddress;

char default_config_file[SSA_PATH_MAX];
char default_sec_config_file[SSA_PATH_MAX];
char default_error_file[SSA_PATH_MAX];

namespace {

// A static inside a function is built on first use, so the path is usable whatever order the
// program's globals are initialised in.
std::string &dce_path_storage()
{
    static std::string path;
    return path;
}

} // namespace

// Set once by main before any thread exists.
void agent_set_dce_path(const char *path) { dce_path_storage() = path; }

const std::string &agent_dce_path(void) { return dce_path_storage(); }

// Composed on the first call and fixed from then on, so agent_set_dce_path must have run before.
// With /opt/dce it gives /opt/dce/var/sysmgmt/adm/cellmibd.
const std::string &agent_work_dir(void)
{
    static const std::string dir = agent_dce_path() + "/var/sysmgmt/adm/cellmibd";
    return dir;
}

void agent_print_text(const char *text)
{
    dce_svc_printf_withfile(DCE_SVC(ssa_svc_handle, "%s"), 0, svc_c_sev_notice, ssa_s_text, text);
}

// A failed lock goes to exit_handler with the caller's line and file, so callers have no result to
// check.
void agent_lock(dce_pthread_mutex_t *mutex, int line, const char *file)
{
    int rc = dce_pthread_mutex_lock(mutex);
    if (rc != 0) {
        cellmib_report_api_failure("pthread_mutex_lock", rc);
        exit_handler(line, file);
    }
}

void agent_unlock(dce_pthread_mutex_t *mutex, int line, const char *file)
{
    int rc = dce_pthread_mutex_unlock(mutex);
    if (rc != 0) {
        cellmib_report_api_failure("pthread_mutex_unlock", rc);
        exit_handler(line, file);
    }
}

// Does not return: should exit_handler come back, _Exit ends the process. Callers therefore use
// their pointer without a further check.
void agent_out_of_memory(int line, const char *file)
{
    dce_svc_printf_withfile(DCE_SVC(ssa_svc_handle, ""), 0, svc_c_sev_error, ssa_s_no_memory);
    exit_handler(line, file);
    std::_Exit(1);
}

void agent_trace_at(const char *file, int line, const char *format, ...)
{
    // Only the value 1 writes trace lines. Other nonzero values still shorten agent_wait_interval
    // and add the prefix in EventHandler.
    if (iTrace.load() != 1)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    char when[50];
    if (utc_asclocaltime(when, sizeof when, nullptr) != 0)
        when[0] = '\0';
    const char *base = std::strrchr(file, '/');
    char out[1200];
    int n = std::snprintf(out, sizeof out, "%s>%s: %d\t*** %s", when, base ? base + 1 : file, line, text);
    if (n < 0)
        return;
    // Remembered so that the unlock below matches the lock even if trc_defined changes in between.
    bool locked = trc_defined.load() == 1;
    if (locked) {
        int rc = dce_pthread_mutex_lock(&trcmutex);
        if (rc != 0) {
            cellmib_report_api_failure("pthread_mutex_lock", rc);
            if (!agent_exiting.load()) // the shutdown itself drops the line and goes on
                exit_handler(__LINE__, __FILE__);
            return;
        }
    }
    std::string path = agent_work_dir() + "/cellmibd.trace";
    // Opened anew for each line and always appended to. A symbolic link in its place is refused,
    // and a line that cannot be opened for is dropped.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // snprintf returns the length it wanted, not what fitted: for n of 1250 only the 1199
        // bytes in the buffer are written.
        dcehost::write_all(fd, out, static_cast<size_t>(n) < sizeof out ? static_cast<size_t>(n) : sizeof out - 1);
        close(fd);
    }
    if (locked) {
        int rc = dce_pthread_mutex_unlock(&trcmutex);
        if (rc != 0) {
            cellmib_report_api_failure("pthread_mutex_unlock", rc);
            if (!agent_exiting.load())
                exit_handler(__LINE__, __FILE__);
        }
    }
}

void agent_wait_interval(int32_t interval)
{
    // minutes, or seconds while tracing; a 32-bit count of seconds caps the wait
    long long seconds = static_cast<long long>(interval) * (iTrace.load() != 0 ? 1 : 60);
    // At 60 seconds a minute, an interval of 40000000 makes 2400000000, which is cut to
    // 2147483647. A negative interval becomes no wait at all.
    if (seconds > INT32_MAX)
        seconds = INT32_MAX;
    if (seconds < 0)
        seconds = 0;
    struct timespec span {
        static_cast<time_t>(seconds), 0
    };
    dce_pthread_delay_np(&span);
}
