// websessd's start-up reports: status blocks, server errors, the pid file and the control program.
#include "websessd_report.h"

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

pid_t control_pid = 0;

void trace_error(const char *text, const char *value, unsigned line)
{
    if (RAS_trace_file.load() == nullptr)
        return;
    RAS_data_item items[2] = {{reinterpret_cast<std::uintptr_t>(text), 0, RAS_STRING},
                              {reinterpret_cast<std::uintptr_t>(value), 0, RAS_STRING}};
    RAS_data data{2, items};
    RAS_trace("error", &data, 0, 5, "SMGR", "websessd_write_to_file", "websessd_main", line);
}

} // namespace

void websessd_write_to_file(const char *file, const char *text)
{
    // never into a file another user made (it might be read as ours)
    if (append_to_own_file(file, text) != 0)
        trace_error("websessd_write_to_file() - could not write ", file, __LINE__);
}

void websessd_status_block(const char *file, const char *header, int n, ...)
{
    char message[2048];
    va_list ap;
    va_start(ap, n);
    std::vsnprintf(message, sizeof message, skhGetMessage(n), ap);
    va_end(ap);
    std::string block = std::string(header) + message;
    websessd_write_to_file(file, block.c_str());
}

namespace {

void server_error_line(const char *reporter, const char *routine, unsigned32 status, char *text)
{
    int st;
    dce_error_inq_text(status, reinterpret_cast<unsigned char *>(text), &st);
    syslog(LOG_ERR,
           "Skyhold %s - a status code of %x (hex) was returned during the execution of %s.  The interpretation of "
           "this status code is:  %s",
           reporter, status, routine, text);
}

} // namespace

void websessd_server_error(const char *routine, const char *file, unsigned32 status)
{
    char text[dce_c_error_string_len];
    server_error_line("websessd_server_error()", routine, status, text);
    websessd_status_block(file, "\n\nERROR: \n", 14, status, routine, text);
}

void websessd_server_error2(const char *routine, const char *, unsigned32 status)
{
    char text[dce_c_error_string_len];
    server_error_line("websessd_server_error2()", routine, status, text);
}

void create_pid_file(const char *binding_file)
{
    char name[100];
    int n = std::snprintf(name, sizeof name, "%s_pid", binding_file);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        syslog(LOG_ERR, "Skyhold create_pid_file() - The pid file name for %s is too long.", binding_file);
        return;
    }
    if (::unlink(name) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "Skyhold create_pid_file() - Unable to open the pid file named %s for WRITE.", name);
        return;
    }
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
        if (end != v && *end == '\0' && pid > 1)
            control_pid = static_cast<pid_t>(pid);
    }
}

void kill_websessd_control()
{
    if (control_pid == 0 || getppid() != control_pid) {
        syslog(LOG_ERR, "kill_websessd_control() - No session manager control process to stop.  \n");
        return;
    }
    syslog(LOG_ERR, "kill_websessd_control() - Killing the session manager control process.  \n");
    ::kill(control_pid, SIGTERM);
}
