// The binding to websessd and the plug-in's critical sections. get_handle makes the
// binding again whenever the string binding file's modification time changes (a new
// websessd wrote it). Requests hold the binding they called with by shared ownership, so
// a refresh never frees a binding that another request is still calling through.
#include "skyhold.h"

#include <web/owned_file.h>
#include <web/profile.h>
#include <web/skh_message.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace skyhold {

namespace {

constexpr RAS_origin kBindingTrace{"skw.spi", "pcheckAuth", 5};

struct CriticalSection {
    std::once_flag once;
    CRITICAL crit = nullptr;
};

CriticalSection &section_of(Section s)
{
    static CriticalSection quillon, get_bh_section;
    return s == Section::quillon ? quillon : get_bh_section;
}

// The current binding and the modification time it was made for; the section "get bh"
// orders refreshes, the mutex only the copy of the pointer.
std::mutex binding_lock;
BindingRef current_binding;
time_t binding_time = 0;

} // namespace

Binding::~Binding()
{
    if (handle) {
        unsigned32 st;
        rpc_binding_free(&handle, &st);
    }
}

int common_getsem(pblock *pb, Session *sn, Request *rq, Section section, const char *name)
{
    RAS_trace_scope trace(kBindingTrace, "common_getsem", __LINE__);
    if (!quillon_sem_needed)
        return 0;
    if (!name)
        name = section == Section::quillon ? "Quillon" : "unknown";
    CriticalSection &cs = section_of(section);
    std::call_once(cs.once, [&] { cs.crit = crit_init(); });
    if (!cs.crit) {
        const char *fn = pb ? pblock_findval("fn", pb) : nullptr;
        log_error(LOG_FAILURE, "quillon-getsem (create) ", sn, rq, "called from %s.  Error: %s", fn ? fn : "(null)",
                  system_errmsg_fn());
        return -1;
    }
    crit_enter(cs.crit);
    RAS_trace_values(kBindingTrace, "lock", "common_getsem", __LINE__, {name});
    return 0;
}

int common_relsem(pblock *pb, Session *sn, Request *rq, Section section, const char *name)
{
    RAS_trace_scope trace(kBindingTrace, "common_relsem", __LINE__);
    CriticalSection &cs = section_of(section);
    if (quillon_sem_needed && cs.crit) {
        crit_exit(cs.crit);
        RAS_trace_values(kBindingTrace, "unlock", "common_relsem", __LINE__, {name ? name : "unknown"});
    }
    return 0;
}

namespace {

// The value of "String Binding" in section SERVER, read only from a file websessd's user
// made and nobody else may change ("None" when absent, as the profile reader says).
std::string binding_text(const char *path)
{
    std::string text;
    int fd = open_owned_file(path, sm_info().run_as_uid);
    if (fd < 0) {
        if (errno == EPERM || errno == ELOOP || errno == EINVAL)
            syslog(LOG_ERR | LOG_DAEMON, "session manager binding file %s is not websessd's own: not read", path);
        return "None";
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t start = 0, end = 0;
    if (text.empty() || !LocateTag(text.c_str(), "SERVER", "String Binding", &start, &end))
        return "None";
    return text.substr(start, std::min<std::size_t>(end - start, 1023));
}

} // namespace

int get_bh(const char *path, handle_t *handle)
{
    RAS_trace_scope trace(kBindingTrace, "get_bh", __LINE__);
    std::string text = binding_text(path);
    int rc = -1;
    if (text == "None") {
        syslog(LOG_ERR | LOG_DAEMON, "Couldn't find string binding for sessmgr");
    } else {
        unsigned32 st;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(text.data()), handle, &st);
        // create_session carries the user's password: it goes only to a port websessd's
        // user holds (a websessd that ended leaves its port to whoever binds it next)
        if (st == rpc_s_ok)
            rpc_binding_set_server_user_np(*handle, sm_info().run_as_uid, &st);
        rc = st == rpc_s_ok ? 0 : -1;
    }
    return rc;
}

int get_handle(pblock *pb, Session *sn, Request *rq, const char *path, BindingRef &out)
{
    RAS_trace_scope trace(kBindingTrace, "get_handle", __LINE__);
    if (common_getsem(pb, sn, rq, Section::get_bh, "get bh") != 0)
        return -1;
    struct stat st;
    bool found = false;
    for (int i = 0; i < 5 && !found; ++i) {
        if (::stat(path, &st) == 0)
            found = true;
        else
            systhread_sleep(500);
    }
    int rc = -1;
    if (!found) {
        log_error(LOG_FAILURE, "auth_init (start_sessmgr)", sn, rq, "%s", skhGetMessage(7));
        RAS_trace_values(kBindingTrace, "error", "get_handle", __LINE__, {"session-manager status file doesn't exist"});
    } else {
        std::unique_lock<std::mutex> g(binding_lock);
        if (current_binding && st.st_mtime == binding_time) {
            out = current_binding;
            rc = 0;
        } else {
            time_t old_time = binding_time;
            g.unlock();
            RAS_trace_values(kBindingTrace, "data", "get_handle", __LINE__,
                             {"new session-manager (status file) old time ", static_cast<long>(old_time), " new time ",
                              static_cast<long>(st.st_mtime)});
            char *text = nullptr;
            int waited = waitForSessMgrInit(path, &text);
            if (text) {
                log_error(LOG_INFORM, "get_handle (waitForSessMgrInit)", sn, rq, "%s", text);
                std::free(text);
            } else {
                log_error(LOG_INFORM, "get_handle (waitForSessMgrInit)", sn, rq, "%s",
                          "Error... Couldn't start websessd");
            }
            if (waited == 0) {
                auto fresh = std::make_shared<Binding>();
                if (get_bh(path, &fresh->handle) != 0) {
                    log_error(LOG_FAILURE, "dce_r_auth", sn, rq, "%s", "Couldn't get session-manager binding handle");
                } else {
                    g.lock();
                    current_binding = fresh;
                    binding_time = st.st_mtime;
                    out = fresh;
                    rc = 0;
                }
            }
        }
    }
    common_relsem(pb, sn, rq, Section::get_bh, "get bh");
    return rc;
}

} // namespace skyhold

using namespace skyhold;

int skyhold_getsem(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kBindingTrace, "skyhold_getsem", __LINE__);
    return common_getsem(pb, sn, rq, Section::quillon, "Quillon");
}

int skyhold_relsem(pblock *pb, Session *sn, Request *rq)
{
    RAS_trace_scope trace(kBindingTrace, "skyhold_relsem", __LINE__);
    return common_relsem(pb, sn, rq, Section::quillon, "Quillon");
}
