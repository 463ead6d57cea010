// websessd: the session manager daemon. Started by websessd_control; publishes its RPC
// string binding and the outcome of its start-up in the string binding file, serves
// create_session and destroy_session on loopback until a signal ends it.
#include "session_manager.h"
#include "websessd_report.h"
#include "websessd_signal.h"

#include "../daemon/daemon_process.h"

#include <web/owned_file.h>
#include <web/profile.h>
#include <web/ras_trace.h>
#include <web/scrambler.h>
#include <web/session_database.h>

#include <dce/dce_clock.h>
#include <dce/dce_error.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

char *binding_file_name = nullptr;

[[noreturn]] void stop()
{
    kill_websessd_control();
    std::free(binding_file_name);
    closelog();
    std::exit(1);
}

void trace_texts(const char *a, const char *b, unsigned line)
{
    if (RAS_trace_file.load() == nullptr)
        return;
    RAS_data_item items[2] = {{reinterpret_cast<std::uintptr_t>(a), 0, RAS_STRING},
                              {reinterpret_cast<std::uintptr_t>(b != nullptr ? b : ""), 0, RAS_STRING}};
    RAS_data data{2, items};
    RAS_trace("data", &data, 0, 5, "SMGR", "main", "websessd_main", line);
}

void status_text(unsigned32 status, char *text)
{
    int st;
    dce_error_inq_text(status, reinterpret_cast<unsigned char *>(text), &st);
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    RAS_trace_setup();
    openlog("Skyhold Session Manager:", LOG_PID, LOG_DAEMON);
    // a shell that started this in the background left SIGINT and SIGQUIT ignored, and
    // sigwait never sees an ignored signal
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGCHLD})
        std::signal(sig, SIG_DFL);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    remember_control_program();
    // cores would hold the scrambler's tables and passwords: none are written
    webdaemon::no_core_dumps();
    if (::chdir("/") != 0)
        syslog(LOG_ERR, "session manager main() - Failed to change the session manager core file location to  %s", "/");

    int count = argc - 1;
    if (count != 2 && count != 3) {
        std::printf("Skyhold session manager - An improper number of parameters was received by the session "
                    "manager during startup.  The parameter count was %d \n",
                    count);
        std::fflush(stdout);
        syslog(LOG_ERR,
               "session manager main() - An improper number of parameters was received by the session manager "
               "during startup.  The number received was %d.  Usage: websessd binding_file_name "
               "user_identity_to_run_as [anonymous_DCE_userid]",
               count);
        stop();
    }
    char anonymous_password[512] = "";
    bool have_anonymous = false;
    if (count == 3)
        have_anonymous = webdaemon::read_secret_line(0, anonymous_password, sizeof anonymous_password);
    trace_texts("session manager main() - binding file = ", argv[1], __LINE__);
    trace_texts("session manager main() - run as = ", argv[2], __LINE__);
    if (count == 3) {
        trace_texts("session manager main() - anonymous user = ", argv[3], __LINE__);
        trace_texts("session manager main() - anonymous password = ", "XXXXXXXX", __LINE__);
    }
    binding_file_name = strdup(argv[1]);
    const char *file = binding_file_name;

    // the run-as user: websessd never goes on as root, nor with half-changed ids
    uid_t uid = 0;
    switch (webdaemon::drop_privileges(argv[2], &uid)) {
    case webdaemon::drop_result::ok:
        break;
    case webdaemon::drop_result::unknown_user:
        syslog(LOG_ERR, "session manager main() - Could not locate username  %s  passed on startup.", argv[2]);
        std::printf("Skyhold session manager - Could not locate username  %s  passed on startup.\n", argv[2]);
        std::fflush(stdout);
        websessd_status_block(file, "\n\nERROR: \n", 8, argv[2]);
        stop();
    case webdaemon::drop_result::root_user:
    case webdaemon::drop_result::failed:
        syslog(LOG_ERR, "Skyhold session manager - setuid failure for userid %d", static_cast<int>(uid));
        std::printf("Skyhold session manager - setuid failure for userid %d \n", static_cast<int>(uid));
        std::fflush(stdout);
        websessd_status_block(file, "\n\nERROR: \n", 9, static_cast<int>(uid));
        stop();
    }

    // the binding file and its _pid, _nostart and _<pid> files steer the plug-in and the
    // control program: beside them, nobody but root and this user may make a file
    if (const char *why = directory_open_to_others(file, uid)) {
        syslog(LOG_ERR, "session manager main() - %s: %s.  Session manager is terminating.", why, file);
        std::printf("Skyhold session manager - %s: %s .  Session manager is terminating.\n", why, file);
        std::fflush(stdout);
        websessd_write_to_file(file, (std::string("\n\nERROR: \n") + why + ": " + file + "\n").c_str());
        stop();
    }

    // the file is removed directly: no program, no shell
    if (::unlink(file) != 0 && errno != ENOENT) {
        syslog(LOG_ERR,
               "session manager main() - Could not remove pre-existing copy of string binding file  %s .  Session "
               "manager is terminating.",
               file);
        std::printf("Skyhold session manager - Could not remove pre-existing copy of string binding file  %s  .  "
                    "Session manager is terminating. \n",
                    file);
        std::fflush(stdout);
        websessd_status_block(file, "\n\nERROR: \n", 10, file);
        stop();
    }
    create_pid_file(file);
    // 0644 from the start: the plug-in believes no file that others may write
    int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_ERR,
               "session manager main() - Could not open the binding file passed as input --  %s .  Session manager "
               "is terminating.",
               file);
        std::printf("Skyhold session manager - Could not open the binding file passed as input --  %s .  Session "
                    "manager is terminating.\n",
                    file);
        std::fflush(stdout);
        stop();
    }
    ::close(fd);

    if (buildtables(&password_encode_table, &password_decode_table) != 0) {
        syslog(LOG_ERR, "Skyhold Session Manager - OUT OF MEMORY.  TERMINATING.\n");
        stop();
    }
    anonymous_user_name[0] = '\0';
    anonymous_user_password[0] = '\0';
    bool anonymous_failed = false;
    error_status_t anonymous_status = 0;
    idl_long_int anonymous_failure = 0;
    if (have_anonymous && argv[3][0] != '\0' && std::strlen(argv[3]) < sizeof anonymous_user_name) {
        std::snprintf(anonymous_user_name, sizeof anonymous_user_name, "%s", argv[3]);
        std::snprintf(anonymous_user_password, sizeof anonymous_user_password, "%s", anonymous_password);
        trace_texts("session manager main() - Initiating a test dce_login of anonymous_user_name ", anonymous_user_name,
                    __LINE__);
        trace_texts("with password ", "XXXXXXXX", __LINE__);
        if (codeit(anonymous_user_password, password_encode_table) != 0)
            anonymous_user_password[0] = '\0';
        sec_login_handle_t login =
            dce_login(anonymous_user_name, anonymous_user_password, nullptr, &anonymous_failure, &anonymous_status);
        if (anonymous_status == 0 || anonymous_status == WEBSESS_STATUS_PASSWORD_MUST_CHANGE) {
            trace_texts("session manager main() - Test dce_login of the anonymous user name.", "was successful.",
                        __LINE__);
            error_status_t ignored;
            sec_login_purge_context(&login, &ignored);
        } else {
            char text[dce_c_error_string_len];
            status_text(anonymous_status, text);
            syslog(LOG_ERR,
                   "Skyhold Session Manager - During initialization, the session manager failed in its attempt to "
                   "login the anonymous DCE user %s. ",
                   anonymous_user_name);
            std::printf("*** Skyhold session manager - During the initialization of Skyhold, the test login of the "
                        "selected anonymous user name '%s' failed with return code %x (hex).  The interpretation of "
                        "this error is: %s \n",
                        anonymous_user_name, anonymous_status, text);
            std::fflush(stdout);
            anonymous_failed = true;
        }
    } else {
        trace_texts("session manager main() - No test dce_login of theanonymous user name was attempted.  Either the "
                    "received anonymous user name or the anonymous user password was NULL.",
                    nullptr, __LINE__);
    }
    explicit_bzero(anonymous_password, sizeof anonymous_password);

    pthread_mutex_init(&cleanup_mtx, nullptr);
    initialize_database();

    unsigned32 st = 0;
    auto *protseq = reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncadg_ip_udp"));
    boolean32 valid = rpc_network_is_protseq_valid(protseq, &st);
    if (st != rpc_s_ok) {
        websessd_server_error("rpc_network_is_protseq_valid()", file, st);
        stop();
    }
    if (!valid) {
        websessd_server_error("rpc_network_is_protseq_valid() - protocol sequence is invalid", file, 0);
        stop();
    }
    // the runtime's servers listen on the loopback address only
    rpc_server_use_protseq(protseq, 32, &st);
    if (st != rpc_s_ok) {
        websessd_server_error("rpc_server_use_protseq()", file, st);
        stop();
    }
    if (!start_signal_thread(file)) {
        websessd_status_block(file, "\n\nERROR: \n", 11);
        stop();
    }
    rpc_server_register_if(websessd_v1_0_s_ifspec, nullptr, nullptr, &st);
    if (st != rpc_s_ok) {
        websessd_server_error("rpc_server_register_if()", file, st);
        stop();
    }
    rpc_binding_vector_p_t bindings = nullptr;
    rpc_server_inq_bindings(&bindings, &st);
    if (st != rpc_s_ok) {
        websessd_server_error("rpc_server_inq_bindings()", file, st);
        stop();
    }
    for (unsigned32 i = 0; i < bindings->count; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(bindings->binding_h[i], &text, &st);
        if (st != rpc_s_ok) {
            websessd_server_error("rpc_binding_to_string_binding()", file, st);
            stop();
        }
        WritePrivateProfileString(file, "SERVER", "String Binding", reinterpret_cast<char *>(text));
        remember_own_binding(reinterpret_cast<char *>(text));
        trace_texts("session manager main() - Creating string binding = ", reinterpret_cast<char *>(text), __LINE__);
        rpc_string_free(&text, &st);
    }
    rpc_binding_vector_free(&bindings, &st);
    fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        ::close(fd);
    }
    if (anonymous_failed) {
        websessd_status_block(file, "\n\nWARNING: \n", 12, anonymous_user_name, anonymous_status,
                              static_cast<int>(anonymous_failure));
        anonymous_user_name[0] = '\0';
        explicit_bzero(anonymous_user_password, sizeof anonymous_user_password);
    }
    websessd_status_block(file, "\n\nCOMPLETE: \n", 13);

    rpc_server_listen(32, &st);
    if (st != rpc_s_ok) {
        websessd_server_error2("rpc_server_listen()", file, st);
        stop();
    }
    syslog(LOG_ERR, "Skyhold Session Manager - Returning from rpc_server_listen(). \n");
    syslog(LOG_ERR, "Skyhold Session Manager - Sleeping forever on the main session manager thread waiting for the "
                    "signal handler thread to cleanup the database and terminate the session manager process. \n");
    dce_clock_sleep_seconds(86400);
    syslog(LOG_ERR, "Skyhold Session Manager - The main session manager thread should never wakeup to execute this "
                    "code. \n");
    return 1;
}
