// Starting cellpamhelp, handing it a login context, and reaping it.
#include "pamcell/pam_common.h"
#include "pamcell/pam_messages.h"

#include <common/process_runner.h>

#include <dce/dce_clock.h>
#include <dce/dce_paths.h>
#include <dce/sec_rgy.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace pamcell {

namespace {

// Starts the helper with one end of a socket pair, sends it an exported login context when there
// is one, and later waits for its end within a bound. dce_pam_spawn_child_int does the starting,
// and helper_process owns the pid and descriptor it yields: start ends an earlier run first,
// recv_context reads over the same socket, and fail kills before finish closes and reaps. The flag
// kept here tells dce_pam_read_pipe whether to wait without a deadline.
int g_is_child = 0;

void wipe(std::vector<unsigned char> *v)
{
    fn_trace t(__func__);
    // explicit_bzero is used because the compiler may drop a plain memset of memory that is given
    // up next.
    if (!v->empty())
        explicit_bzero(v->data(), v->size());
    v->clear();
}

} // namespace

void dce_pam_set_child(int flag)
{
    fn_trace t(__func__);
    g_is_child = flag;
}

int dce_pam_get_child()
{
    fn_trace t(__func__);
    return t.ret(g_is_child);
}

std::string dcelocal_dir()
{
    fn_trace t(__func__);
    return t.ret(std::string(dcelocal_path));
}

std::string helper_path()
{
    fn_trace t(__func__);
    return t.ret(dcelocal_dir() + kHelperRelativePath);
}

void dce_pam_export_context(sec_login_handle_t lc, std::vector<unsigned char> *text, error_status_t *status)
{
    fn_trace t(__func__);
    wipe(text);
    unsigned32 used = 0, needed = 0;
    error_status_t st = error_status_ok;
    idl_byte probe[1];
    // Offers no room, just to learn the length needed; the too-small status is the expected answer
    // and not an error.
    sec_login_export_context(lc, 0, probe, &used, &needed, &st);
    if (st != sec_login_s_buffer_too_small && st != error_status_ok) {
        *status = st;
        return;
    }
    if (needed == 0 || needed > kMaxContext) {
        *status = sec_login_s_buffer_too_small;
        return;
    }
    // The spare 128 bytes serve the retry below: with 1000 needed, the first export may use 1000
    // bytes and the second 1128, in case the context has grown.
    text->assign(needed + 128, 0);
    sec_login_export_context(lc, needed, text->data(), &used, &needed, &st);
    if (st == sec_login_s_no_current_context) {
        error_status_t st2;
        // Sets lc and tries the export once more. If setting it fails, st keeps the first error
        // for the caller.
        sec_login_pvt_set_context(lc, &st2);
        if (st2 == error_status_ok)
            sec_login_export_context(lc, static_cast<unsigned32>(text->size()), text->data(), &used, &needed, &st);
    }
    // An ok status with a count of 0 or beyond the buffer is still a failure, so the caller gets
    // either a context that is not empty or an empty vector.
    if (st != error_status_ok || used == 0 || used > text->size()) {
        wipe(text);
        *status = st != error_status_ok ? st : sec_login_s_buffer_too_small;
        return;
    }
    text->resize(used);
    *status = error_status_ok;
}

// Uses up text: its bytes are wiped whether or not the import worked, so they cannot be imported
// twice.
sec_login_handle_t import_context(std::vector<unsigned char> &text, error_status_t *status)
{
    fn_trace t(__func__);
    sec_login_handle_t lc = nullptr;
    sec_login_import_context(static_cast<unsigned32>(text.size()), text.data(), &lc, status);
    wipe(&text);
    return t.ret(*status == error_status_ok ? lc : nullptr);
}

int dce_pam_read_context(int fd, std::vector<unsigned char> *text, size_t length)
{
    fn_trace t(__func__);
    wipe(text);
    // Tested before the buffer is sized, so a bad length from a record allocates nothing.
    if (length == 0 || length > kMaxContext)
        return t.ret(1);
    text->assign(length, 0);
    if (dce_pam_read_pipe(fd, text->data(), length) != 0) {
        wipe(text);
        return t.ret(1);
    }
    return t.ret(0);
}

// Returns 0 with pid and fd set, or an error with both left at -1. After success the caller must
// close fd and reap pid.
int dce_pam_spawn_child_int(action a, const char *ident, sec_login_handle_t lc, pid_t *pid, int *fd)
{
    fn_trace t(__func__);
    *pid = -1;
    *fd = -1;
    std::vector<unsigned char> context;
    if (lc) {
        error_status_t st;
        dce_pam_export_context(lc, &context, &st);
        // The helper is started all the same: the failed export left context empty, so
        // kContextOnPipe is not passed and nothing is sent.
        if (st != error_status_ok) {
            pam_cell_log(LOG_ERR, "export_context: 0x%x", st);
            pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
        }
    }

    // everything the child needs is made here, before fork
    const std::string path = helper_path();
    const std::string dcelocal = "DCELOCAL=" + dcelocal_dir();
    std::string scale;
    // secure_getenv gives null in a set-user-ID program, so there the caller's environment cannot
    // change the time scale.
    if (const char *s = secure_getenv("DCEHOST_TIME_SCALE"))
        scale = std::string("DCEHOST_TIME_SCALE=") + s;
    // The value returned is taken as the earlier setting: it is put back at once and handed to the
    // helper as 1 or 0.
    boolean32 nsi = sec_rgy_enable_nsi(true);
    sec_rgy_enable_nsi(nsi);

    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, which the one-message-per-record rule of the pipe
    // functions depends on.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        int err = errno;
        pam_cell_log(LOG_ERR, "pipe: %d", err);
        pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
        return t.ret(err);
    }
    std::vector<std::string> argv{path,
                                  action_name(a),
                                  std::to_string(sv[1]),
                                  ident,
                                  std::to_string(current_log_scope().mask),
                                  std::to_string(nsi ? 1 : 0)};
    if (!context.empty())
        argv.push_back(kContextOnPipe);
    // Built from nothing, so the caller's other variables do not reach the helper. The pointers
    // lead into dcelocal and scale, which must not change before run_program returns.
    std::vector<const char *> envp{"PATH=/usr/bin:/bin", dcelocal.c_str()};
    if (!scale.empty())
        envp.push_back(scale.c_str());
    envp.push_back(nullptr);

    // the helper's end of the socket is the one descriptor it gets beside 0-2
    dcehost::RunOptions o;
    o.executable = path;
    o.env = const_cast<char *const *>(envp.data());
    o.keep_fds = {sv[1]};
    o.wait = false;
    dcehost::RunResult run;
    int err = dcehost::run_program(argv, o, &run);
    // Were this end left open here, a read on sv[0] would not see the end of the socket when the
    // helper exits.
    close(sv[1]);
    if (err != 0) {
        pam_cell_log(LOG_ERR, "exec: %d", err);
        pam_cell_syslog(LOG_ERR, MSG_INTERNAL_DCE);
        close(sv[0]);
        return t.ret(err);
    }
    pid_t child = run.pid;
    if (!context.empty()) {
        int sent = dce_pam_write_pipe(sv[0], context.data(), context.size());
        wipe(&context);
        if (sent != 0) {
            close(sv[0]);
            // Killed first, or the wait below could last for the whole reply timeout.
            kill(child, SIGKILL);
            dce_pam_waitchild(child);
            return t.ret(EPIPE);
        }
    }
    *pid = child;
    *fd = sv[0];
    return t.ret(0);
}

void dce_pam_waitchild(pid_t pid)
{
    fn_trace t(__func__);
    // kill and waitpid read 0 and negative numbers as process groups or any child, so they must
    // not get that far.
    if (pid <= 0)
        return;
    // a pid descriptor lets us wait with a bound; without one, wait plainly
    int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const long long limit = reply_timeout_ms();
        for (;;) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The nanosecond part may be negative and still comes out right: from 1.9 s to 3.1 s
            // it is 2000 - 800 = 1200 ms.
            long long left = limit - ((now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000);
            if (left <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            pollfd p{pfd, POLLIN, 0};
            int n = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
            if (n > 0 || (n < 0 && errno != EINTR))
                break;
        }
        close(pfd);
    }
    int ws;
    // Collects the exit status in each case, after a kill too, so that no zombie is left.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
}

int helper_process::start(action a, const char *ident, sec_login_handle_t lc)
{
    fn_trace t(__func__);
    finish();
    return t.ret(dce_pam_spawn_child_int(a, ident, lc, &pid_, &fd_));
}

bool helper_process::recv_context(size_t length, std::vector<unsigned char> *text)
{
    fn_trace t(__func__);
    if (fd_ < 0 || dce_pam_read_context(fd_, text, length) != 0)
        return t.ret(fail());
    return t.ret(true);
}

bool helper_process::fail()
{
    fn_trace t(__func__);
    if (pid_ > 0)
        kill(pid_, SIGKILL);
    finish();
    return t.ret(false);
}

void helper_process::finish()
{
    fn_trace t(__func__);
    if (fd_ >= 0) {
        // Closed before the wait, so a helper still reading sees the end and can exit. Setting
        // both members to -1 makes a second call do nothing.
        close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        dce_pam_waitchild(pid_);
        pid_ = -1;
    }
}

} // namespace pamcell
