// websessd's start-up reports: status blocks, server errors, the pid file and the control program.
#include "websessd_report.h"
#include "session_manager.h"

#include <web/owned_file.h>

#include <web/ras_trace.h>
#include <web/skh_message.h>

#include <common/write_all.h>
#include <dce/dce_error.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Turns the outcome of a start into text and sends it to up to three places: the system log,
// standard output and the binding file. The message helpers build the text, websessd_write_to_file
// appends it, and websessd_fail_start joins them, then stops the control program and exits. The
// one state shared here is control_pid; it stays 0 until remember_control_program has run, and
// kill_websessd_control signals nobody while it is 0.
pid_t control_pid = 0;

} // namespace

void websessd_write_to_file(const char *file, const char *text)
{
    // never into a file another user made (it might be read as ours)
    if (append_to_own_file(file, text) != 0)
        RAS_trace_values(kWebsessdTrace, "error", "websessd_write_to_file", __LINE__,
                         {"websessd_write_to_file() - could not write ", file});
}

namespace {

// Takes a va_list so that both variadic functions below can share it. Text is cut at 2047 bytes.
std::string vmessage(int n, va_list ap)
{
    char message[2048];
    std::vsnprintf(message, sizeof message, skhGetMessage(n), ap);
    return message;
}

} // namespace

std::string websessd_message(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    std::string message = vmessage(n, ap);
    va_end(ap);
    return message;
}

void websessd_status_block(const char *file, const char *header, int n, ...)
{
    va_list ap;
    va_start(ap, n);
    std::string block = header + vmessage(n, ap);
    va_end(ap);
    websessd_write_to_file(file, block.c_str());
}

// The reports go out before the control program is told to stop. A null binding_file, as for a
// wrong parameter count, leaves just the log line and standard output.
[[noreturn]] void websessd_fail_start(const char *binding_file, const start_failure &failure)
{
    if (!failure.log_line.empty())
        syslog(LOG_ERR, "%s", failure.log_line.c_str());
    if (!failure.out_line.empty()) {
        std::fputs(failure.out_line.c_str(), stdout);
        std::fflush(stdout);
    }
    if (binding_file != nullptr && !failure.error_block.empty())
        websessd_write_to_file(binding_file, ("\n\nERROR: \n" + failure.error_block).c_str());
    kill_websessd_control();
    closelog();
    std::exit(1);
}

namespace {

std::string rpc_failure_line(const char *reporter, const char *routine, unsigned32 status, const char *text)
{
    char line[1024];
    std::snprintf(line, sizeof line,
                  "Skyhold %s - a status code of %x (hex) was returned during the execution of %s.  The "
                  "interpretation of this status code is:  %s",
                  reporter, status, routine, text);
    return line;
}

} // namespace

// out_line is left empty in both cases. main passes false for rpc_server_listen(), which runs
// after the COMPLETE block is already in the binding file.
start_failure websessd_rpc_failure(const char *routine, unsigned32 status, bool error_block)
{
    char text[dce_c_error_string_len];
    int st;
    dce_error_inq_text(status, reinterpret_cast<unsigned char *>(text), &st);
    if (!error_block)
        return {rpc_failure_line("websessd_server_error2()", routine, status, text), "", ""};
    return {rpc_failure_line("websessd_server_error()", routine, status, text), "",
            websessd_message(14, status, routine, text)};
}

void websessd_server_error2(const char *routine, const char *, unsigned32 status)
{
    syslog(LOG_ERR, "%s", websessd_rpc_failure(routine, status, false).log_line.c_str());
}

void create_pid_file(const char *binding_file)
{
    char name[100];
    int n = std::snprintf(name, sizeof name, "%s_pid", binding_file);
    // "_pid" takes four characters and the terminator one, so a binding path of 95 characters
    // still fits and one of 96 is refused. Each failure in this function is logged and the start
    // goes on without a pid file.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        syslog(LOG_ERR, "Skyhold create_pid_file() - The pid file name for %s is too long.", binding_file);
        return;
    }
    if (::unlink(name) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "Skyhold create_pid_file() - Unable to open the pid file named %s for WRITE.", name);
        return;
    }
    // O_EXCL makes the open fail if something took the name after the unlink. The umask may narrow
    // the mode given here, so fchmod sets 0644 again below.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_ERR, "Skyhold create_pid_file() - Unable to open the pid file named %s for WRITE.", name);
        return;
    }
    std::string text = std::to_string(getpid()) + " " + std::to_string(getppid());
    if (dcehost::write_all(fd, text) != 0)
        syslog(LOG_ERR, "Skyhold create_pid_file() - Unable to write the pid file named %s.", name);
    ::fchmod(fd, 0644);
    ::close(fd);
}

void remember_control_program()
{
    const char *v = secure_getenv("WEBSESSD_CONTROL_PID");
    if (v != nullptr) {
        char *end = nullptr;
        long pid = std::strtol(v, &end, 10);
        // The whole value must be a number: "12x" stops at the x and is ignored. Values up to 1
        // are refused, since kill() takes 0 and negative numbers as process groups and 1 is init.
        if (end != v && *end == '\0' && pid > 1)
            control_pid = static_cast<pid_t>(pid);
    }
}

void kill_websessd_control()
{
    // Once the control program has exited, this process gets another parent, so a reused pid is
    // not signalled.
    if (control_pid == 0 || getppid() != control_pid) {
        syslog(LOG_ERR, "kill_websessd_control() - No session manager control process to stop.  \n");
        return;
    }
    syslog(LOG_ERR, "kill_websessd_control() - Killing the session manager control process.  \n");
    ::kill(control_pid, SIGTERM);
}
