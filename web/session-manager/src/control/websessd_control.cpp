// websessd_control: keeps exactly one websessd running for one web server. It stops what
// a previous run left behind, starts websessd, starts it again when it ends, replaces it
// once a night (03:00 to 04:15 local time), and stops it when told to end.
//
// Threads: the main thread (start loop), a signal thread (sigwait), a wake-up thread
// (nightly window and the noperm hand-off) and a child-watch thread (waitpid). A child
// is known to have ended when the child-watch thread has reaped it, so a pid is never
// taken for websessd after the kernel may have given it to another process.
#include "../daemon/daemon_process.h"

#include <web/owned_file.h>
#include <web/ras_trace.h>

#include <dce/dce_clock.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

// Runs as a supervisor whose main thread loops between spawning a websessd and sleeping on a
// condition variable, while helper threads decide when it must go round again. The child-watch and
// wake-up threads ask for a restart through go(), which sets GO_flag; start_loop() clears the flag
// and spawns the successor. The pids of the current and the outgoing websessd are shared under
// pids_mutex, and the flag has its own mutex. Files named after the binding file carry messages
// between runs and threads. main() must drop root and check the directory before it touches those
// files, and must block the signals before it creates a thread.
extern char **environ;

namespace {

// The value -1 means that no such process is running. Test for it before each kill(), because
// kill(-1, ...) would signal every process this user may signal. Once the threads run, both pids
// are read and written under pids_mutex.
pid_t websessd_pid = -1;
pid_t old_websessd_pid = -1;
pid_t websessd_control_pid = 0;
std::atomic<bool> websessd_control_terminating{false};
// Stays true until one spawn has succeeded. Until then the child-watch thread asks for no restart,
// and a failed spawn ends the control program.
bool first_execution = true;
// Guarded by condition_variable_mutex. It is a flag and not a counter, so several requests made
// before start_loop() looks lead to a single restart.
int GO_flag = 0;
pthread_cond_t condition_variable;
pthread_mutex_t condition_variable_mutex;
pthread_mutex_t pids_mutex;

std::string websessd_filespec, binding_file, run_as_user, anonymous_id;
std::string my_noperm_file_name, nostart_file_name, pid_file_name;
char anonymous_password[512];
bool have_anonymous = false;

// the control program's trace records
constexpr RAS_origin kControlTrace{"SMGR", "websessd_control", 5};

// Used for fatal errors. _Exit runs no destructors or exit handlers, so globals that other threads
// may still be using are not torn down under them. explicit_bzero is used because a plain memset
// before exit could be optimised away.
[[noreturn]] void exit_path()
{
    syslog(LOG_ERR, "session manager control main() - EXITING!");
    closelog();
    explicit_bzero(anonymous_password, sizeof anonymous_password);
    std::_Exit(1);
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A pid, NOSTART or noperm signal file is obeyed only when this program's user (websessd's
// user) made it and nobody else can change it.
bool own_file_exists(const std::string &path)
{
    // The owner asked for is the current real user, so the answer depends on main() having
    // switched to the run-as user first. A missing file is the normal case and is not logged.
    int fd = open_owned_file(path.c_str(), ::getuid());
    if (fd < 0) {
        if (errno != ENOENT)
            syslog(LOG_ERR, "session manager control - %s is not this user's own file: ignored", path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

void block_signals(sigset_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

// May be called from any thread and at any time. Setting the flag under the mutex keeps a request
// made while start_loop() is busy, for instance in its 30 second overlap, because the loop tests
// the flag before it waits.
void go()
{
    pthread_mutex_lock(&condition_variable_mutex);
    GO_flag = 1;
    pthread_cond_signal(&condition_variable);
    pthread_mutex_unlock(&condition_variable_mutex);
}

// "<websessd pid> <control pid>" from a pid file or a noperm signal file.
bool read_pids(const std::string &file, long *first, long *second)
{
    int fd = open_owned_file(file.c_str(), ::getuid());
    if (fd < 0)
        return false;
    char buf[64] = {};
    // One byte less than the zeroed buffer is read, so the text stays terminated for sscanf. Both
    // numbers must be there: "4711 4702" is accepted, "4711" alone is not. On failure the outputs
    // may be partly set, so callers must look at the result first.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 && std::sscanf(buf, "%ld %ld", first, second) == 2;
}

// A copy made directly, never through a link.
bool copy_file(const std::string &from, const std::string &to)
{
    // O_NONBLOCK keeps the open from hanging when the name turns out to be a FIFO.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    ::unlink(to.c_str());
    // The old name was removed just above and O_EXCL demands a new file, so nothing is ever
    // written into a file that somebody else put there in between; the open fails instead.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[256];
    ssize_t n;
    while (ok && (n = ::read(in, buf, sizeof buf)) > 0)
        ok = ::write(out, buf, static_cast<std::size_t>(n)) == n;
    ::close(in);
    if (out >= 0) {
        ::fchmod(out, 0644);
        ::close(out);
    }
    return ok;
}

// SIGTERM to a process only when it still runs the program it should.
void stop_if_runs(long pid, const std::string &program)
{
    // Zero, negative numbers and 1 are refused before kill() sees them: 0 and negative values
    // address process groups or everything, and 1 is init.
    if (pid > 1 && webdaemon::process_runs_program(static_cast<pid_t>(pid), program))
        ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void kill_orphan_websessd()
{
    if (!exists(pid_file_name))
        return;
    long sm = 0, control = 0;
    // When the pair cannot be read, nothing is signalled and the pid file stays where it is.
    if (!read_pids(pid_file_name, &sm, &control)) {
        syslog(LOG_ERR, "Skyhold kill_orphan_websessd() - Unable to open the pid file named %s for READ.",
               pid_file_name.c_str());
        return;
    }
    // a stale pid file may name any process by now: only websessd and its control
    // program are signalled
    stop_if_runs(sm, websessd_filespec);
    // A stale file may hold a number that this very process has been given since, so the own pid
    // is left out.
    if (control > 1 && control != websessd_control_pid) {
        // Signal 0 delivers nothing and only asks whether the process can be signalled. EPERM
        // means that it exists under another user. The copy then gets the name a control program
        // with that pid builds for itself in main(), under the same limit of 99 characters: pid
        // 812 gives the binding file name followed by _812.
        if (::kill(static_cast<pid_t>(control), 0) != 0) {
            if (errno == EPERM) {
                std::string noperm = binding_file + "_" + std::to_string(control);
                if (noperm.size() <= 99)
                    copy_file(pid_file_name, noperm);
            }
        } else {
            stop_if_runs(control, webdaemon::own_executable());
        }
    }
    if (exists(pid_file_name))
        ::unlink(pid_file_name.c_str());
}

// start_loop() calls this with pids_mutex held. The mutex is never released, which is harmless
// only because every path here ends the process.
[[noreturn]] void noperm_kill_sm_and_die()
{
    long sm = 0, control = 0;
    if (!read_pids(my_noperm_file_name, &sm, &control)) {
        syslog(LOG_ERR, "Skyhold noperm_kill_sm_and_die() - Unable to open the signal file named %s for READ.",
               my_noperm_file_name.c_str());
        exit_path();
    }
    // The file must name the websessd that is running now; a pair left from an earlier instance
    // stops nothing, though the control program still ends.
    if (sm == websessd_pid)
        stop_if_runs(sm, websessd_filespec);
    ::unlink(my_noperm_file_name.c_str());
    exit_path();
}

// The name is empty when main() found it too long, and then the hand-off is switched off.
bool noperm_file_exists() { return !my_noperm_file_name.empty() && own_file_exists(my_noperm_file_name); }

void *signal_func(void *)
{
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    for (;;) {
        int sig = 0;
        // sigwait only takes signals that are blocked in every thread; in a thread that left one
        // unblocked, its default action could end the process without the cleanup below.
        if (sigwait(&set, &sig) != 0)
            continue;
        syslog(LOG_ERR, "session manager control main() - Awakening from sigwait()!");
        // Waiting for this mutex lets a spawn in progress finish and record its pid, so a websessd
        // started at that moment is also told to stop.
        pthread_mutex_lock(&pids_mutex);
        // Children are reaped by waitpid_func(); here the signal is merely consumed.
        if (sig == SIGCHLD) {
            pthread_mutex_unlock(&pids_mutex);
            continue;
        }
        // Set before the children are signalled, so that the child-watch thread, when it reaps
        // them, does not ask for a replacement.
        websessd_control_terminating = true;
        const char *name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGQUIT";
        syslog(LOG_ERR,
               "session manager control signalFunc() - Processing a %s.  The session manager control instance "
               "associated with the string binding file named '%s' is terminating.",
               name, binding_file.c_str());
        if (websessd_pid != -1)
            ::kill(websessd_pid, SIGTERM);
        if (old_websessd_pid != -1)
            ::kill(old_websessd_pid, SIGTERM);
        websessd_pid = old_websessd_pid = -1;
        pthread_mutex_unlock(&pids_mutex);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::unlink(pid_file_name.c_str());
        ::unlink(nostart_file_name.c_str());
        closelog();
        explicit_bzero(anonymous_password, sizeof anonymous_password);
        std::_Exit(1);
    }
}

bool in_nightly_window()
{
    time_t now = dce_clock_time();
    struct tm local;
    localtime_r(&now, &local);
    // The window runs from 03:00:00 to 04:15:59, which is 76 minutes or 4560 seconds.
    return local.tm_hour == 3 || (local.tm_hour == 4 && local.tm_min < 16);
}

void *wakeup_func(void *)
{
    block_signals(nullptr);
    for (;;) {
        // The step must stay shorter than the nightly window: 3777 seconds against 4560 means that
        // a wake-up falls inside it wherever the cycle happens to stand. It also sets how long a
        // noperm file may wait before it is noticed.
        dce_clock_sleep_seconds(3777);
        if (in_nightly_window() || noperm_file_exists()) {
            syslog(LOG_ERR, "session manager control wakeupFunc() - AWAKENING SESSION MANAGER CONTROL.");
            go();
        }
    }
    return nullptr;
}

void *waitpid_func(void *)
{
    block_signals(nullptr);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0) {
            // ECHILD is normal before the first spawn and between a death and the restart. The
            // pause keeps the loop from spinning.
            if (errno == ECHILD)
                dce_clock_sleep_seconds(3);
            continue;
        }
        // start_loop() holds this mutex from before the spawn until the new pid is stored, so even
        // a child that dies at once is compared with the right value.
        pthread_mutex_lock(&pids_mutex);
        if (ended == websessd_pid)
            websessd_pid = -1;
        if (ended == old_websessd_pid)
            old_websessd_pid = -1;
        pthread_mutex_unlock(&pids_mutex);
        syslog(LOG_ERR, "session manager control waitpidFunc() - the waitpid thread is executing.");
        // Termination and the NOSTART file are looked at only after this pause, so either one
        // arriving within the three seconds still prevents the restart.
        dce_clock_sleep_seconds(3);
        // The signal thread is ending the process; parking here keeps this thread from asking for
        // a new websessd meanwhile.
        if (websessd_control_terminating)
            for (;;)
                dce_clock_sleep_seconds(10000000);
        pthread_mutex_lock(&pids_mutex);
        // The end of a replaced websessd is no reason to restart. With 500 outgoing and 620
        // current, reaping 500 leaves websessd_pid at 620 and nothing is due.
        bool due = websessd_pid == -1 && !first_execution;
        // The file works once: it cancels this restart and is removed, so the next death is
        // handled normally.
        if (own_file_exists(nostart_file_name)) {
            syslog(LOG_ERR, "session manager control waitpidFunc() - a NOSTART file exists.  Session manager control "
                            "should not be awakened.");
            ::unlink(nostart_file_name.c_str());
            due = false;
        }
        pthread_mutex_unlock(&pids_mutex);
        if (due) {
            syslog(LOG_ERR, "session manager control waitpidFunc() - AWAKENING SESSION MANAGER CONTROL.");
            go();
        }
    }
    return nullptr;
}

// The environment websessd gets: this program's, with the control program's pid, so
// that websessd stops only the program that started it.
std::vector<std::string> child_environment()
{
    std::vector<std::string> env;
    // An inherited entry is dropped, since with two entries of the same name a lookup would
    // normally find the older one first. The 21 is the length of the name including its equals
    // sign.
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "WEBSESSD_CONTROL_PID=", 21) != 0)
            env.emplace_back(*e);
    env.push_back("WEBSESSD_CONTROL_PID=" + std::to_string(websessd_control_pid));
    return env;
}

void create_nostart_file()
{
    // There is no O_EXCL, so a file that already exists will do. Only its absence afterwards is
    // reported.
    int fd = ::open(nostart_file_name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    if (!exists(nostart_file_name))
        syslog(LOG_ERR, "session manager control main() - FAILURE to create the NOSTART FILE  %s ",
               nostart_file_name.c_str());
}

void start_loop()
{
    // The first argument must be the program path itself: process_runs_program() compares it when
    // the executable link of a process may not be read.
    std::vector<std::string> argv{websessd_filespec, binding_file, run_as_user};
    if (have_anonymous)
        argv.push_back(anonymous_id);
    // The password travels over standard input and not in the arguments, which other users can
    // list. The line is kept because each restart sends it again.
    std::string line = have_anonymous ? std::string(anonymous_password) + "\n" : std::string();
    for (;;) {
        pthread_mutex_lock(&pids_mutex);
        if (noperm_file_exists())
            noperm_kill_sm_and_die();
        // This is -1 on the first round and after a death, so an overlap occurs only when a live
        // websessd is being replaced.
        old_websessd_pid = websessd_pid;
        int exec_errno = 0;
        pid_t child = webdaemon::spawn(websessd_filespec, argv, child_environment(),
                                       have_anonymous ? line.c_str() : nullptr, &exec_errno);
        if (child < 0) {
            std::printf("Skyhold session manager control - Failed to exec the session manager program under the "
                        "process created by fork().  \n");
            std::fflush(stdout);
            syslog(LOG_ERR, "session manager control main() - Failed to exec the session manager process. ");
            create_nostart_file();
            // the previous websessd, when it still runs, stays in service
            websessd_pid = old_websessd_pid;
            old_websessd_pid = -1;
            // Without any websessd left in service the program signals itself. The signal thread
            // does the cleanup, and can go on only once pids_mutex is released below.
            if (first_execution || websessd_pid == -1) {
                syslog(LOG_ERR, "session manager control main() - KILLING the session manager control process. ");
                ::kill(websessd_control_pid, SIGTERM);
            } else {
                syslog(LOG_ERR, "session manager control main() - Forcing session manager control to sleep again. ");
            }
            pthread_mutex_unlock(&pids_mutex);
        } else {
            websessd_pid = child;
            bool overlap = !first_execution && old_websessd_pid != -1;
            first_execution = false;
            pthread_mutex_unlock(&pids_mutex);
            if (overlap) {
                syslog(LOG_ERR, "session manager control main() - NEW session manager process created.  Sleeping for "
                                "30 seconds before killing old session manager process. ");
                // The mutex is free during the overlap so that deaths and termination are still
                // handled. The outgoing pid may have been cleared by then, hence the second look
                // at it.
                dce_clock_sleep_seconds(30);
                pthread_mutex_lock(&pids_mutex);
                if (old_websessd_pid != -1)
                    ::kill(old_websessd_pid, SIGTERM);
                old_websessd_pid = -1;
                pthread_mutex_unlock(&pids_mutex);
            }
        }
        pthread_mutex_lock(&condition_variable_mutex);
        // The loop covers spurious wake-ups as well as a request that came before the wait, in
        // which case it does not sleep at all.
        while (GO_flag != 1) {
            RAS_trace_values(kControlTrace, "data", "main", __LINE__,
                             {"session manager control main() - SLEEPING ON CONDITION VARIABLE.  ", ""});
            pthread_cond_wait(&condition_variable, &condition_variable_mutex);
        }
        GO_flag = 0;
        pthread_mutex_unlock(&condition_variable_mutex);
        syslog(LOG_ERR, "session manager control main() - AWAKENING TO RESTART SESSION MANAGER.");
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    RAS_trace_setup();
    openlog("Skyhold Session Manager Control:", LOG_PID, LOG_DAEMON);
    // a shell that started this in the background left SIGINT and SIGQUIT ignored, and
    // sigwait never sees an ignored signal
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGCHLD})
        std::signal(sig, SIG_DFL);
    // Must come before the first pthread_create, because new threads inherit this mask.
    block_signals(nullptr);
    // spawn() writes to a pipe whose reader may already have ended; the write must then fail with
    // an error and not kill this program.
    std::signal(SIGPIPE, SIG_IGN);
    syslog(LOG_ERR, "session manager control main() - BEGIN INITIALIZATION!");
    websessd_control_pid = getpid();
    // cores would hold the anonymous password: none are written
    webdaemon::no_core_dumps();
    if (::chdir("/") != 0)
        syslog(LOG_ERR,
               "session manager control main() - Failed to change the session manager control core file "
               "location to  %s",
               "/");

    int count = argc - 1;
    if (count != 3 && count != 4) {
        std::printf("Skyhold session manager control - An improper number of parameters was received by the session "
                    "manager control during startup.  The parameter count was %d \n",
                    count);
        std::fflush(stdout);
        syslog(LOG_ERR,
               "session manager control main() - An improper number of parameters was received by the session "
               "manager control during startup.  The number received was %d.  Usage: websessd_control "
               "websessd_filespec binding_file_name user_identity_to_run_as [anonymous_DCE_userid]",
               count);
        exit_path();
    }
    websessd_filespec = argv[1];
    binding_file = argv[2];
    run_as_user = argv[3];
    my_noperm_file_name = binding_file + "_" + std::to_string(websessd_control_pid);
    // An empty name disables the hand-off. A binding file name of 95 characters with a five-digit
    // pid makes 101 and is over the limit.
    if (my_noperm_file_name.size() > 99)
        my_noperm_file_name.clear();
    nostart_file_name = binding_file + "_nostart";
    pid_file_name = binding_file + "_pid";
    if (count == 4) {
        anonymous_id = argv[4];
        // If no usable line arrives, websessd is started without the anonymous user, although the
        // id was given.
        have_anonymous = webdaemon::read_secret_line(0, anonymous_password, sizeof anonymous_password);
    }
    RAS_trace_values(kControlTrace, "data", "main", __LINE__, {"websessd_filespec = ", argv[1]});
    RAS_trace_values(kControlTrace, "data", "main", __LINE__, {"binding_file_name = ", argv[2]});
    RAS_trace_values(kControlTrace, "data", "main", __LINE__, {"user_identity_to_run_as = ", argv[3]});
    if (count == 4) {
        RAS_trace_values(kControlTrace, "data", "main", __LINE__, {"anonymous_DCE_userid = ", argv[4]});
        RAS_trace_values(kControlTrace, "data", "main", __LINE__, {"anonymous password = ", "XXXXXXXX"});
    }

    // the run-as user: never root, and never half-changed ids
    uid_t uid = 0;
    // Comes before any pid or signal file is read, since the ownership checks compare with the
    // user this process runs as.
    switch (webdaemon::drop_privileges(argv[3], &uid)) {
    case webdaemon::drop_result::ok:
        break;
    case webdaemon::drop_result::unknown_user:
        syslog(LOG_ERR, "session manager control main() - Could not locate username  %s  passed on startup.", argv[3]);
        std::printf("Skyhold session manager control - Could not locate username  %s  passed on startup.\n", argv[3]);
        std::fflush(stdout);
        exit_path();
    case webdaemon::drop_result::root_user:
    case webdaemon::drop_result::failed:
        syslog(LOG_ERR, "Skyhold session manager control - setuid failure for userid %d", static_cast<int>(uid));
        std::printf("Skyhold session manager control - setuid failure for userid %d \n", static_cast<int>(uid));
        std::fflush(stdout);
        exit_path();
    }
    // dropping root made the process inspectable again
    webdaemon::no_core_dumps();

    // the files beside the binding file steer this program and the plug-in: nobody but
    // root and the run-as user may make one there
    if (const char *why = directory_open_to_others(binding_file, uid)) {
        syslog(LOG_ERR, "session manager control main() - %s: %s.  Session manager control is terminating.", why,
               binding_file.c_str());
        std::printf("Skyhold session manager control - %s: %s .  Session manager control is terminating.\n", why,
                    binding_file.c_str());
        std::fflush(stdout);
        (void)append_to_own_file(binding_file.c_str(),
                                 (std::string("\n\nERROR: \n") + why + ": " + binding_file + "\n").c_str());
        exit_path();
    }

    // Runs while there is only one thread, so it needs no pids_mutex, which is not yet
    // initialised.
    kill_orphan_websessd();

    if (pthread_mutex_init(&pids_mutex, nullptr) != 0) {
        std::printf("session manager control main() - Failed to initialize the pids_mutex. \n");
        syslog(LOG_ERR, "session manager control main() - Failed to initialize the pids_mutex. ");
        exit_path();
    }
    if (pthread_mutex_init(&condition_variable_mutex, nullptr) != 0 ||
        pthread_cond_init(&condition_variable, nullptr) != 0) {
        syslog(LOG_ERR, "session manager control main() - Failed to initialize the condition variable.");
        exit_path();
    }
    pthread_t t;
    // The threads use the mutexes and the condition variable at once, so those are initialised
    // first. No thread is joined, and one variable serves for all three.
    if (pthread_create(&t, nullptr, signal_func, nullptr) != 0) {
        syslog(LOG_ERR, "session manager control main() - Failed to create a signal handler thread.");
        exit_path();
    }
    if (pthread_create(&t, nullptr, wakeup_func, nullptr) != 0) {
        syslog(LOG_ERR, "session manager control main() - Failed to create the session manager control WAKEUP thread.");
        exit_path();
    }
    if (pthread_create(&t, nullptr, waitpid_func, nullptr) != 0) {
        std::printf("session manager control main() - Failed to create the session manager control waitpid() "
                    "thread. \n");
        exit_path();
    }
    dce_clock_sleep_seconds(3);
    syslog(LOG_ERR, "session manager control main() - INITIALIZATION COMPLETE.");
    syslog(LOG_ERR, "session manager control main() - Creating FIRST instance of session manager.");
    start_loop();
}
