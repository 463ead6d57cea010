// Start-up: auth_init reads its parameters, may clear the server's own DCE credentials,
// starts the session manager chain (websessd_control, which starts websessd) and waits
// for websessd's status block in the string binding file.
#include "skyhold.h"

#include <common/process_runner.h>
#include <common/write_all.h>
#include <web/owned_file.h>
#include <web/ras_trace.h>
#include <web/scrambler.h>
#include <web/skh_message.h>

#include <dce/dce_clock.h>
#include <dce/sec_login.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyhold {

// One object for the whole process, built on first use. auth_init fills it before start_sessmgr
// and waitForSessMgrInit read it; the wait depends on run_as_uid being set.
SmInfo &sm_info()
{
    static SmInfo info;
    return info;
}

bool quillon_sem_needed = false;

namespace {

constexpr RAS_origin kInitTrace{"skw.spi", "Init", 5};
constexpr std::size_t kTextSize = 1024;
constexpr int kAttempts = 60;
constexpr int kSecondsPerAttempt = 2;

// fmt must fit the arguments: with s it takes a string and then an int, with a null s just an int.
// Results are cut at 1023 characters.
std::string format(const char *fmt, const char *s, int n)
{
    char buf[kTextSize];
    if (s)
        std::snprintf(buf, sizeof buf, fmt, s, n);
    else
        std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

void set_text(char *text, const std::string &value) { std::snprintf(text, kTextSize, "%s", value.c_str()); }

// The server's own credentials, cleared when rmcred is on.
void clear_credentials(Session *sn, Request *rq)
{
    error_status_t st;
    // Root's credentials are found through the current login context and cleared by removing their
    // file; another user's go through a single call that removes the default context.
    if (getuid() == 0) {
        sec_login_handle_t ctx = nullptr;
        sec_login_get_current_context(&ctx, &st);
        if (st == sec_login_s_no_current_context)
            return;
        if (st != error_status_ok)
            return;
        sec_login_set_context(ctx, &st);
        if (st != error_status_ok) {
            sec_login_release_context(&ctx, &st);
            return;
        }
        unsigned32 used = 0, needed = 0;
        std::vector<idl_byte> buf;
        // Asked with no buffer, so "buffer too small" is the expected answer and needed gives the
        // size.
        sec_login_export_context(ctx, 0, nullptr, &used, &needed, &st);
        if (st == sec_login_s_buffer_too_small) {
            // The extra zero byte terminates the file name taken from the buffer below: with 40
            // bytes needed, buf has 41.
            buf.assign(needed + 1, 0);
            sec_login_export_context(ctx, static_cast<unsigned32>(buf.size()), buf.data(), &used, &needed, &st);
        }
        // Only a context exported as "FILE:" plus a name leaves a file to unlink; "FILE:/tmp/x"
        // gives "/tmp/x". Any other result, a failed export included, ends in the warning.
        if (st == error_status_ok && buf.size() > 5 &&
            std::strncmp(reinterpret_cast<char *>(buf.data()), "FILE:", 5) == 0) {
            std::string file(reinterpret_cast<char *>(buf.data()) + 5);
            ::unlink(file.c_str());
        } else {
            log_error(LOG_WARN, "auth_init", sn, rq, "%s", skhGetMessage(23));
            RAS_trace_values(kInitTrace, "error", "auth_init", __LINE__,
                             {"Warning...Cannot clear DCE/DFS credentials for the root user."});
        }
        explicit_bzero(buf.data(), buf.size());
        sec_login_release_context(&ctx, &st);
    } else {
        sec_login_rm_default_ctx_np(&st);
        if (st != error_status_ok) {
            log_error(LOG_WARN, "auth_init", sn, rq, "%s", skhGetMessage(23));
            RAS_trace_values(kInitTrace, "error", "auth_init", __LINE__,
                             {"Warning...Cannot clear DCE/DFS credentials as a non-root user."});
        }
    }
}

// The configured server user comes first, then the user the process runs as; an empty string means
// neither could be found.
std::string server_user_name()
{
    conf_global_vars_s *g = conf_getglobals();
    if (g && g->Vuserpw && g->Vuserpw->pw_name)
        return g->Vuserpw->pw_name;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return "";
}

// The ERROR block a control program that could not be started leaves for the wait.
void report_exec_failure(const SmInfo &info, int err)
{
    // O_NOFOLLOW refuses a symbolic link at this name, so a link's target is not truncated. If the
    // open fails, no block is left and the wait runs to its limit.
    int fd = ::open(info.binding_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Same shape as websessd's block, a status line and then one line of text, so
    // waitForSessMgrInit reports it like any other error.
    std::string text = "ERROR:\n exec of " + info.control_path + " failed, error (" + std::to_string(err) + ")\n";
    (void)dcehost::write_all(fd, text);
    ::close(fd);
}

} // namespace

// Returns 0 only for a COMPLETE block. *text_out is null when the allocation fails; otherwise it
// holds a message on every outcome, and the caller releases it with free.
int waitForSessMgrInit(const char *path, char **text_out)
{
    RAS_trace_scope trace(kInitTrace, "waitForSessMgrInit", __LINE__, {path});
    *text_out = nullptr;
    char *text = static_cast<char *>(std::calloc(1, kTextSize));
    if (!text) {
        RAS_trace_values(kInitTrace, "error", "waitForSessMgrInit", __LINE__,
                         {"Couldn't malloc memory... ", static_cast<long>(errno)});
        return -1;
    }
    *text_out = text;
    set_text(text, skhGetMessage(15));
    // Both loops below share this count. With 60 attempts of 2 seconds the limit is about 120
    // seconds; a file that shows up on attempt 10 leaves 50 for reading it.
    int attempts = 0;
    struct stat st;
    bool exists = false;
    int stat_errno = 0;
    while (attempts < kAttempts) {
        if (attempts > 0)
            dce_clock_sleep_seconds(kSecondsPerAttempt);
        ++attempts;
        if (::stat(path, &st) == 0) {
            exists = true;
            break;
        }
        stat_errno = errno;
    }
    if (!exists) {
        if (stat_errno == ENOENT)
            set_text(text, format(skhGetMessage(16), path, kAttempts * kSecondsPerAttempt));
        else
            set_text(text, format(skhGetMessage(17), path, stat_errno));
        return -1;
    }
    bool found = false, complete = false;
    while (attempts < kAttempts && !found) {
        systhread_sleep(kSecondsPerAttempt * 1000);
        ++attempts;
        // only websessd's user writes the status block: another's file is not read
        int fd = open_owned_file(path, sm_info().run_as_uid);
        FILE *f = fd < 0 ? nullptr : ::fdopen(fd, "r");
        if (!f) {
            int err = errno;
            if (fd >= 0)
                ::close(fd);
            set_text(text, format(skhGetMessage(18), nullptr, err));
            continue;
        }
        char line[512];
        std::string kept;
        bool status_line = false;
        while (std::fgets(line, sizeof line, f)) {
            // Until a status line turns up, kept holds just the latest line; then the next line is
            // added and reading stops.
            if (!status_line) {
                kept = line;
                if (std::strncmp(line, "ERROR:", 6) == 0 || std::strncmp(line, "COMPLETE:", 9) == 0) {
                    status_line = true;
                    complete = std::strncmp(line, "COMPLETE:", 9) == 0;
                }
                continue;
            }
            kept += line;
            break;
        }
        std::fclose(f);
        // "COMPLETE:" with its newline is 10 characters and "ERROR:" 7, so a block whose text is
        // not yet written fails this test and is read again on the next attempt.
        if (status_line && kept.size() > 15) {
            found = true;
            set_text(text, kept);
        }
    }
    if (!found) {
        set_text(text, format(skhGetMessage(19), nullptr, kAttempts * kSecondsPerAttempt));
        return -1;
    }
    // An ERROR block ends the wait early too: its text goes to the caller along with -1.
    return complete ? 0 : -1;
}

// A control program that fails to start does not end this function at once, except for lack of
// resources: report_exec_failure leaves an ERROR block, and the wait at the end turns it into the
// message and the result.
int start_sessmgr(Session *sn, Request *rq, int first_time)
{
    RAS_trace_scope trace(kInitTrace, "start_sessmgr", __LINE__);
    SmInfo &info = sm_info();
    if (first_time)
        RAS_trace_values(kInitTrace, "data", "start_sessmgr", __LINE__, {" first time flag is set "});
    if (RAS_trace_file.load()) {
        // A mask stands in for the anonymous password, which must not reach the trace.
        std::string parms = info.control_path + " " + info.auth_server + " " + info.binding_file + " " +
                            info.run_as_user + " " + (info.anonymous ? info.anonymous_id : " ") + " " +
                            (info.anonymous ? "XXXXXXXX" : " ");
        RAS_trace_values(kInitTrace, "data", "start_sessmgr", __LINE__,
                         {("Starting sessmgr with parms : " + parms).c_str()});
    }

    // the old binding file goes first, so the wait sees only the new websessd's
    bool removed = false;
    // At most 20 tries 250 ms apart, about 5 seconds; a file that is already missing counts as
    // removed.
    for (int i = 0; i < 20 && !removed; ++i) {
        errno = 0;
        if (::unlink(info.binding_file.c_str()) == 0 || errno == ENOENT || errno == 0)
            removed = true;
        else
            systhread_sleep(250);
    }
    if (!removed) {
        int err = errno;
        log_error(LOG_FAILURE, "auth_init (start_sessmgr)", sn, rq, skhGetMessage(1), err);
        RAS_trace_values(kInitTrace, "error", "start_sessmgr", __LINE__,
                         {"WARNING: Couldn't remove old status file. ", static_cast<long>(err)});
        return -1;
    }

    int pw_pipe[2] = {-1, -1};
    // The anonymous password goes through a pipe, not argv, where other users could read it in the
    // process list. O_CLOEXEC keeps the child from inheriting the write end, which would hold back
    // end of file on its input.
    if (info.anonymous && pipe2(pw_pipe, O_CLOEXEC) != 0) {
        log_error(LOG_INFORM, "auth_init (start_sessmgr)", sn, rq, "%s", skhGetMessage(2));
        return -1;
    }
    std::vector<std::string> argv{info.control_path, info.auth_server, info.binding_file, info.run_as_user};
    if (info.anonymous)
        argv.push_back(info.anonymous_id);
    dcehost::RunOptions o;
    o.wait = false;
    if (info.anonymous)
        o.stdin_fd = pw_pipe[0];
    dcehost::RunResult r;
    int err = dcehost::run_program(argv, o, &r, dcehost::PathSearch::absolute_only);
    if (info.anonymous)
        ::close(pw_pipe[0]);
    if (err != 0 && r.pid < 0) {
        if (info.anonymous)
            ::close(pw_pipe[1]);
        // Lack of processes or memory gives up here without waiting, as no block will be written.
        if (err == EAGAIN || err == ENOMEM) {
            log_error(LOG_INFORM, "auth_init (start_sessmgr)", sn, rq, "%s", skhGetMessage(2));
            return -1;
        }
        report_exec_failure(info, err);
    } else if (err != 0) {
        if (info.anonymous)
            ::close(pw_pipe[1]);
        report_exec_failure(info, err);
    } else {
        info.control_pid = r.pid;
        if (info.anonymous) {
            std::string line = info.anonymous_pw + "\n";
            (void)dcehost::write_all(pw_pipe[1], line);
            // Clears the temporary copy before its memory is released; info keeps the password.
            explicit_bzero(line.data(), line.size());
            ::close(pw_pipe[1]);
        }
        RAS_trace_values(kInitTrace, "data", "start_sessmgr", __LINE__,
                         {"Session-manager (forked) pid ..", static_cast<long>(r.pid)});
    }

    char *text = nullptr;
    int rc = waitForSessMgrInit(info.binding_file.c_str(), &text);
    if (text) {
        RAS_trace_values(kInitTrace, rc == 0 ? "data" : "error", "start_sessmgr", __LINE__, {text});
        log_error(LOG_INFORM, "auth_init (start_sessmgr)", sn, rq, "%s", text);
        std::free(text);
    } else {
        log_error(LOG_INFORM, "auth_init (start_sessmgr)", sn, rq, "%s", "Error... Couldn't start websessd");
    }
    return rc == 0 ? 0 : -1;
}

} // namespace skyhold

using namespace skyhold;

// Fills sm_info, starts the session manager and waits for it before the server goes on. The order
// matters: start_sessmgr needs the complete SmInfo, and the scrambler tables are built only after
// it succeeds. A missing authServer lets the server start without a session manager; a user of
// "nobody" or a failed start aborts.
int auth_init(pblock *pb, Session *sn, Request *rq)
{
    const char *auth_server = pblock_findval("authServer", pb);
    const char *anonymous_id = pblock_findval("anonymousId", pb);
    const char *anonymous_pw = pblock_findval("anonymousPw", pb);
    const char *rmcred = pblock_findval("rmcred", pb);
    std::setlocale(LC_ALL, "");
    RAS_trace_setup();
    RAS_trace_scope trace(kInitTrace, "auth_init", __LINE__);

#ifdef SKYHOLD6
    // a server process whose parent is init starts nothing
    if (getppid() == 1) {
        RAS_trace_values(kInitTrace, "data", "auth_init", __LINE__, {"parent process is 1: nothing started"});
        return REQ_PROCEED;
    }
#endif

    if (rmcred && flag_on(rmcred))
        clear_credentials(sn, rq);

    bool anonymous = anonymous_id && anonymous_pw;

    if (std::getenv("LIBQUILLON_SLEEP")) {
        std::printf("Auth-Init\n");
        std::printf("about to sleep...\n");
        std::fflush(stdout);
        systhread_sleep(30000);
        std::printf("...done sleeping.\n");
        std::fflush(stdout);
    }

    if (!auth_server) {
        log_error(LOG_INFORM, "auth_init", sn, rq, "%s", skhGetMessage(4));
        RAS_trace_values(kInitTrace, "error", "auth_init", __LINE__, {"Error...authServer name not specified"});
        return REQ_PROCEED;
    }

    std::string user = server_user_name();
    if (user == "nobody") {
        char text[512];
        std::snprintf(text, sizeof text, "%s", skhGetMessage(5));
        log_error(LOG_INFORM, "auth_init", sn, rq, "%s", text);
        // The server takes the reason for a failed Init function from the "error" entry of pb.
        pblock_nvinsert("error", text, pb);
        return REQ_ABORTED;
    }

    conf_global_vars_s *g = conf_getglobals();
    quillon_sem_needed = g && g->Vpool_maxthreads != 1;

    SmInfo &info = sm_info();
    // The server's pid file name keeps the binding files of several servers apart: "/run/a.pid"
    // gives "/run/a.pid.bind.skyholdsm".
    info.binding_file = std::string(g && g->Vpidfn ? g->Vpidfn : "") + "." + "bind.skyholdsm";
    info.run_as_user = user.substr(0, 127);
    struct passwd *run_as = getpwnam(info.run_as_user.c_str());
    // waitForSessMgrInit reads the binding file only if this uid owns it; a name without a passwd
    // entry falls back to the process's own uid.
    info.run_as_uid = run_as ? run_as->pw_uid : getuid();
    // An authServer of "/opt/websessd" gives "/opt/websessd_control". run_program is told
    // absolute_only, so authServer must be a full path.
    info.control_path = std::string(auth_server) + "_control";
    info.auth_server = auth_server;
    info.anonymous = anonymous;
    if (anonymous) {
        info.anonymous_id = anonymous_id;
        info.anonymous_pw = anonymous_pw;
    }

    int rc = start_sessmgr(sn, rq, 1);
    if (rc != 0) {
        RAS_trace_values(kInitTrace, "error", "auth_init", __LINE__, {"start_sessmgr returns ", static_cast<long>(rc)});
        return REQ_ABORTED;
    }
    buildtables(&password_encode_table, &password_decode_table);
    return REQ_PROCEED;
}
