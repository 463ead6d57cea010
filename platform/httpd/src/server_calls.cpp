// The server calls a plug-in makes besides the parameter blocks: critical sections, the
// error log, formatting, sleeping, the settings, the response status, running a function
// by name, and the function table that carries all of them.
#include "host_internal.h"

#include <common/write_all.h>
#include <dce/dce_clock.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

// Implements the services that plug-ins reach through one function table, and the process-wide
// state behind them. Functions are registered by name in a map under a lock, and func_exec looks
// up a directive's fn there and calls it. Settings and directives are single objects created on
// first use and handed out by reference without a lock. Each critical section wraps one mutex that
// callers hold by pointer.
struct httpd_critical {
    std::mutex m;
};

namespace httpd {

namespace {

std::mutex registry_lock;
// Callers hold registry_lock for as long as they use the reference. Being a local static, the map
// exists before its first use even if that comes during static initialization.
std::map<std::string, httpd_func *> &registry()
{
    static std::map<std::string, httpd_func *> r;
    return r;
}

conf_global_vars_s globals{};
std::string pid_file_text;

const char *status_text(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Request Entity Too Large";
    case 500:
        return "Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    // Codes not listed still get a text, so http_status always has a string to copy.
    default:
        return "Unknown reason";
    }
}

const char *degree_name(int degree)
{
    static const char *names[] = {"warning", "config", "security", "failure", "catastrophe", "info"};
    // The position in the array is the degree's number, from 0 for warning to 5 for info; numbers
    // outside that range are logged as verbose.
    return degree >= 0 && degree <= 5 ? names[degree] : "verbose";
}

} // namespace

ServerSettings &settings()
{
    static ServerSettings s;
    return s;
}

void register_function(const std::string &name, httpd_func *fn)
{
    std::lock_guard<std::mutex> g(registry_lock);
    // Registering a name again replaces the earlier function.
    registry()[name] = fn;
}

httpd_func *find_function(const std::string &name)
{
    // The lock is released before the caller runs the function, so a running function may itself
    // register or execute others without deadlock.
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

// Requests iterate over this list without a lock, so it must not change while any of them runs.
std::vector<objconf::Directive> &directives()
{
    static std::vector<objconf::Directive> d;
    return d;
}

void set_globals(struct passwd *user, const std::string &pid_file, int max_threads)
{
    // Vpidfn points into this static copy, so the caller's string may go away afterwards. A second
    // call can move the buffer and leave pointers read earlier dangling. The user record is not
    // copied and must outlive its use.
    pid_file_text = pid_file;
    globals.Vuserpw = user;
    globals.Vpidfn = pid_file_text.data();
    globals.Vpool_maxthreads = max_threads;
}

void set_port(int port) { globals.Vport = port; }

} // namespace httpd

extern "C" {

// Gives null instead of throwing when memory runs out, since the callers come in through a C
// interface.
CRITICAL crit_init(void) { return new (std::nothrow) httpd_critical; }

// The mutex is not recursive: a thread that already holds the section must not enter it again.
void crit_enter(CRITICAL c) { c->m.lock(); }

void crit_exit(CRITICAL c) { c->m.unlock(); }

// No thread may hold the section or wait for it at this point.
void crit_terminate(CRITICAL c) { delete c; }

// The length is not bounded, so s must have room for the whole formatted text and its NUL.
int util_vsprintf(char *s, const char *fmt, va_list args) { return std::vsprintf(s, fmt, args); }

int util_sprintf(char *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsprintf(s, fmt, ap);
    va_end(ap);
    return n;
}

int log_error(int degree, const char *func, Session *sn, Request *rq, const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 4095 characters rather than overflowing the buffer.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char when[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S", &tm);
    std::string line =
        std::string("[") + when + "] " + httpd::degree_name(degree) + " (" + std::to_string(getpid()) + "): ";
    const char *ip = sn && sn->client ? pblock_findval("ip", sn->client) : nullptr;
    const char *method = rq && rq->reqpb ? pblock_findval("method", rq->reqpb) : nullptr;
    const char *uri = rq && rq->reqpb ? pblock_findval("uri", rq->reqpb) : nullptr;
    // The request is described only when address, method and URI are all known, so messages logged
    // without a request, as during Init, go without this part.
    if (ip && method && uri)
        line += std::string("for host ") + ip + " trying to " + method + " " + uri + ", ";
    line += std::string(func ? func : "(unknown)") + " reports: " + text + "\n";
    return dcehost::write_all(httpd::settings().error_log_fd, line.data(), line.size()) == 0 ? 0 : -1;
}

// on the suite's clock, so tests can make the plug-ins' long waits pass quickly
void systhread_sleep(int milliseconds)
{
    struct timespec t;
    // 2500 ms becomes 2 seconds and 500000000 nanoseconds; tv_nsec has to stay below one second.
    t.tv_sec = milliseconds / 1000;
    t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    dce_clock_sleep(&t);
}

void system_free(void *ptr) { std::free(ptr); }

const char *system_errmsg(void)
{
    thread_local char text[256];
    // errno is saved first, before another call can change it.
    int err = errno;
    // This form of strerror_r may return a string of its own and leave text unused, so its result
    // is returned, not the buffer. When the buffer is used, the message lasts until the same
    // thread asks again.
    const char *s = strerror_r(err, text, sizeof text);
    return s;
}

conf_global_vars_s *conf_getglobals(void) { return &httpd::globals; }

void http_status(Session *sn, Request *rq, int code, const char *reason)
{
    if (!rq)
        return;
    rq->status_num = code;
    // The request owns its reason text on the heap, so the previous one is freed before the new
    // copy replaces it. The caller keeps ownership of reason.
    std::free(rq->status_reason);
    rq->status_reason = strdup(reason ? reason : httpd::status_text(code));
}

int func_exec(pblock *pb, Session *sn, Request *rq)
{
    const char *name = pblock_findval("fn", pb);
    httpd_func *fn = name ? httpd::find_function(name) : nullptr;
    if (!fn) {
        log_error(LOG_MISCONFIG, "func_exec", sn, rq, "no function named %s", name ? name : "(none)");
        // A missing or unknown fn counts as a failed function: during a request it stops the
        // phases, and during Init it makes run_init return false.
        return REQ_ABORTED;
    }
    return fn(pb, sn, rq);
}

// Entries are positional and must follow the member order of httpd_function_table. Some neighbours
// share a signature, such as crit_enter and crit_exit, so swapping them would still compile and
// would call the wrong function.
static const httpd_function_table table = {
    pblock_create,  pblock_free,     pblock_findval,    pblock_nvinsert, _pblock_fr,      param_free,
    pblock_nth,     pblock_copy,     pblock_pblock2str, crit_init,       crit_enter,      crit_exit,
    crit_terminate, log_error,       util_sprintf,      util_vsprintf,   systhread_sleep, system_free,
    system_errmsg,  conf_getglobals, http_status,       func_exec,
};

// The table itself is static, so this pointer is how code outside reaches it; C linkage keeps the
// symbol name unmangled.
const httpd_function_table *__nsapi30_table = &table;

} // extern "C"
