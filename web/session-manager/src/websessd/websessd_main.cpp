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

// What websessd_control hands over on the command line.
struct start_arguments {
    const char *binding_file = nullptr;
    const char *run_as = nullptr;
    const char *anonymous_user = nullptr; // null: none named
};

// Whether the anonymous user could be logged in at start, for the outcome's block.
struct anonymous_test {
    bool failed = false;
    error_status_t status = 0;
    idl_long_int failure = 0;
};

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, pattern);
    std::vsnprintf(text, sizeof text, pattern, ap);
    va_end(ap);
    return text;
}

void prepare_process()
{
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
}

// The arguments, and with an anonymous user its password from the first line of standard
// input (never the command line).
start_arguments read_arguments(int argc, char **argv, char *anonymous_password, std::size_t size)
{
    int count = argc - 1;
    if (count != 2 && count != 3)
        websessd_fail_start(nullptr,
                            {format("session manager main() - An improper number of parameters was received by the "
                                    "session manager during startup.  The number received was %d.  Usage: websessd "
                                    "binding_file_name user_identity_to_run_as [anonymous_DCE_userid]",
                                    count),
                             format("Skyhold session manager - An improper number of parameters was received by the "
                                    "session manager during startup.  The parameter count was %d \n",
                                    count),
                             ""});
    start_arguments args{argv[1], argv[2], nullptr};
    if (count == 3 && webdaemon::read_secret_line(0, anonymous_password, size))
        args.anonymous_user = argv[3];
    RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__,
                     {"session manager main() - binding file = ", args.binding_file});
    RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__, {"session manager main() - run as = ", args.run_as});
    if (count == 3) {
        RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__,
                         {"session manager main() - anonymous user = ", argv[3]});
        RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__,
                         {"session manager main() - anonymous password = ", "XXXXXXXX"});
    }
    return args;
}

// websessd never goes on as root, nor with half-changed ids. Returns the user's id.
uid_t become_run_as_user(const start_arguments &args)
{
    uid_t uid = 0;
    switch (webdaemon::drop_privileges(args.run_as, &uid)) {
    case webdaemon::drop_result::ok:
        return uid;
    case webdaemon::drop_result::unknown_user:
        websessd_fail_start(
            args.binding_file,
            {format("session manager main() - Could not locate username  %s  passed on startup.", args.run_as),
             format("Skyhold session manager - Could not locate username  %s  passed on startup.\n", args.run_as),
             websessd_message(8, args.run_as)});
    case webdaemon::drop_result::root_user:
    case webdaemon::drop_result::failed:
        break;
    }
    int id = static_cast<int>(uid);
    websessd_fail_start(args.binding_file, {format("Skyhold session manager - setuid failure for userid %d", id),
                                            format("Skyhold session manager - setuid failure for userid %d \n", id),
                                            websessd_message(9, id)});
}

// A new, empty binding file of mode 0644 (the plug-in believes no file that others may
// write), with the pid file beside it.
void claim_binding_file(const char *file, uid_t uid)
{
    // the binding file and its _pid, _nostart and _<pid> files steer the plug-in and the
    // control program: beside them, nobody but root and this user may make a file
    if (const char *why = directory_open_to_others(file, uid))
        websessd_fail_start(file,
                            {format("session manager main() - %s: %s.  Session manager is terminating.", why, file),
                             format("Skyhold session manager - %s: %s .  Session manager is terminating.\n", why, file),
                             std::string(why) + ": " + file + "\n"});
    // the file is removed directly: no program, no shell
    if (::unlink(file) != 0 && errno != ENOENT)
        websessd_fail_start(file, {format("session manager main() - Could not remove pre-existing copy of string "
                                          "binding file  %s .  Session manager is terminating.",
                                          file),
                                   format("Skyhold session manager - Could not remove pre-existing copy of string "
                                          "binding file  %s  .  Session manager is terminating. \n",
                                          file),
                                   websessd_message(10, file)});
    create_pid_file(file);
    int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        websessd_fail_start(file, {format("session manager main() - Could not open the binding file passed as input "
                                          "--  %s .  Session manager is terminating.",
                                          file),
                                   format("Skyhold session manager - Could not open the binding file passed as input "
                                          "--  %s .  Session manager is terminating.\n",
                                          file),
                                   ""});
    ::close(fd);
}

// Sets the anonymous pair and tries a login with it; a failed try is told on standard
// output here and in the binding file with the outcome.
anonymous_test set_anonymous_user(const char *user, const char *password)
{
    anonymous_user_name[0] = '\0';
    anonymous_user_password[0] = '\0';
    anonymous_test test;
    if (user == nullptr || user[0] == '\0' || std::strlen(user) >= sizeof anonymous_user_name) {
        RAS_trace_values(
            kWebsessdTrace, "data", "main", __LINE__,
            {"session manager main() - No test dce_login of theanonymous user name was attempted.  Either the "
             "received anonymous user name or the anonymous user password was NULL.",
             ""});
        return test;
    }
    std::snprintf(anonymous_user_name, sizeof anonymous_user_name, "%s", user);
    std::snprintf(anonymous_user_password, sizeof anonymous_user_password, "%s", password);
    RAS_trace_values(
        kWebsessdTrace, "data", "main", __LINE__,
        {"session manager main() - Initiating a test dce_login of anonymous_user_name ", anonymous_user_name});
    RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__, {"with password ", "XXXXXXXX"});
    if (codeit(anonymous_user_password, password_encode_table) != 0)
        anonymous_user_password[0] = '\0';
    // no caller: a key table is never the anonymous user's password
    sec_login_handle_t login =
        dce_login(anonymous_user_name, anonymous_user_password, false, &test.failure, &test.status);
    if (test.status == 0 || test.status == WEBSESS_STATUS_PASSWORD_MUST_CHANGE) {
        RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__,
                         {"session manager main() - Test dce_login of the anonymous user name.", "was successful."});
        error_status_t ignored;
        sec_login_purge_context(&login, &ignored);
        return test;
    }
    char text[dce_c_error_string_len];
    int st;
    dce_error_inq_text(test.status, reinterpret_cast<unsigned char *>(text), &st);
    syslog(LOG_ERR,
           "Skyhold Session Manager - During initialization, the session manager failed in its attempt to login the "
           "anonymous DCE user %s. ",
           anonymous_user_name);
    std::printf(
        "*** Skyhold session manager - During the initialization of Skyhold, the test login of the selected "
        "anonymous user name '%s' failed with return code %x (hex).  The interpretation of this error is: %s \n",
        anonymous_user_name, test.status, text);
    std::fflush(stdout);
    test.failed = true;
    return test;
}

[[noreturn]] void fail_rpc(const char *file, const char *routine, unsigned32 status)
{
    websessd_fail_start(file, websessd_rpc_failure(routine, status, true));
}

// The RPC server on loopback datagrams, the signal thread, and the interface registered.
void start_rpc_server(const char *file)
{
    unsigned32 st = 0;
    auto *protseq = reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncadg_ip_udp"));
    boolean32 valid = rpc_network_is_protseq_valid(protseq, &st);
    if (st != rpc_s_ok)
        fail_rpc(file, "rpc_network_is_protseq_valid()", st);
    if (!valid)
        fail_rpc(file, "rpc_network_is_protseq_valid() - protocol sequence is invalid", 0);
    // the runtime's servers listen on the loopback address only
    rpc_server_use_protseq(protseq, 32, &st);
    if (st != rpc_s_ok)
        fail_rpc(file, "rpc_server_use_protseq()", st);
    if (!start_signal_thread(file))
        websessd_fail_start(file, {"", "", websessd_message(11)});
    rpc_server_register_if(websessd_v1_0_s_ifspec, nullptr, nullptr, &st);
    if (st != rpc_s_ok)
        fail_rpc(file, "rpc_server_register_if()", st);
}

// The server's string bindings into the binding file, where the plug-in finds them.
void publish_bindings(const char *file)
{
    unsigned32 st = 0;
    rpc_binding_vector_p_t bindings = nullptr;
    rpc_server_inq_bindings(&bindings, &st);
    if (st != rpc_s_ok)
        fail_rpc(file, "rpc_server_inq_bindings()", st);
    for (unsigned32 i = 0; i < bindings->count; ++i) {
        unsigned_char_p_t text = nullptr;
        rpc_binding_to_string_binding(bindings->binding_h[i], &text, &st);
        if (st != rpc_s_ok)
            fail_rpc(file, "rpc_binding_to_string_binding()", st);
        WritePrivateProfileString(file, "SERVER", "String Binding", reinterpret_cast<char *>(text));
        remember_own_binding(reinterpret_cast<char *>(text));
        RAS_trace_values(kWebsessdTrace, "data", "main", __LINE__,
                         {"session manager main() - Creating string binding = ", reinterpret_cast<char *>(text)});
        rpc_string_free(&text, &st);
    }
    rpc_binding_vector_free(&bindings, &st);
    int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        ::close(fd);
    }
}

// The outcome the plug-in waits for: a warning when the anonymous user could not be
// logged in (the mapping then stays off), and the block that says the start is complete.
void publish_outcome(const char *file, const anonymous_test &anonymous)
{
    if (anonymous.failed) {
        websessd_status_block(file, "\n\nWARNING: \n", 12, anonymous_user_name, anonymous.status,
                              static_cast<int>(anonymous.failure));
        anonymous_user_name[0] = '\0';
        explicit_bzero(anonymous_user_password, sizeof anonymous_user_password);
    }
    websessd_status_block(file, "\n\nCOMPLETE: \n", 13);
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    RAS_trace_setup();
    openlog("Skyhold Session Manager:", LOG_PID, LOG_DAEMON);
    prepare_process();
    char anonymous_password[512] = "";
    start_arguments args = read_arguments(argc, argv, anonymous_password, sizeof anonymous_password);
    const char *file = args.binding_file;
    uid_t uid = become_run_as_user(args);
    claim_binding_file(file, uid);
    if (buildtables(&password_encode_table, &password_decode_table) != 0)
        websessd_fail_start(file, {"Skyhold Session Manager - OUT OF MEMORY.  TERMINATING.\n", "", ""});
    anonymous_test anonymous = set_anonymous_user(args.anonymous_user, anonymous_password);
    explicit_bzero(anonymous_password, sizeof anonymous_password);

    pthread_mutex_init(&cleanup_mtx, nullptr);
    initialize_database();
    start_rpc_server(file);
    publish_bindings(file);
    publish_outcome(file, anonymous);

    unsigned32 st = 0;
    rpc_server_listen(32, &st);
    if (st != rpc_s_ok)
        websessd_fail_start(file, websessd_rpc_failure("rpc_server_listen()", st, false));
    syslog(LOG_ERR, "Skyhold Session Manager - Returning from rpc_server_listen(). \n");
    syslog(LOG_ERR, "Skyhold Session Manager - Sleeping forever on the main session manager thread waiting for the "
                    "signal handler thread to cleanup the database and terminate the session manager process. \n");
    dce_clock_sleep_seconds(86400);
    syslog(LOG_ERR, "Skyhold Session Manager - The main session manager thread should never wakeup to execute this "
                    "code. \n");
    return 1;
}
