// websessd's signal thread: stopping the listener on SIGINT, SIGTERM and SIGQUIT.
#include "websessd_signal.h"

#include "websessd_report.h"

#include <web/profile.h>
#include <web/session_database.h>
#include <web/websess_if.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <syslog.h>

namespace {

// Does the shutdown on a thread of its own that waits in sigwait, so the work runs as ordinary
// code and not inside a signal handler. The main thread must have blocked the three signals
// beforehand, as prepare_process does. publish_bindings stores the binding after this thread has
// started, so binding_lock guards it.
std::mutex binding_lock;
std::string own_binding;

void *signal_func(void *arg)
{
    const char *file = static_cast<const char *>(arg);
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    const char *name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGQUIT";
    syslog(LOG_ERR,
           "session manager signalFunc() - Processing a %s.  The session manager instance associated with the string "
           "binding file named '%s' is terminating.",
           name, file);
    // The mask inherited from main already blocks these signals, so a second SIGTERM stays pending
    // and does not cut the cleanup short.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    unsigned32 st;
    // Makes rpc_server_listen() return in main, which then sleeps while this thread finishes.
    rpc_mgmt_stop_server_listening(nullptr, &st);
    if (st != rpc_s_ok)
        websessd_server_error2("rpc_mgmt_stop_server_listening()", file, st);
    rpc_server_unregister_if(websessd_v1_0_s_ifspec, nullptr, &st);
    if (st != rpc_s_ok)
        websessd_server_error2("rpc_server_unregister_if()", file, st);

    // the binding of a stopped websessd is withdrawn, so callers do not wait on it; a
    // newer websessd's binding (a nightly restart) is left alone
    {
        std::lock_guard<std::mutex> g(binding_lock);
        char current[1024];
        GetPrivateProfileString(current, sizeof current, file, "SERVER", "String Binding", "None");
        // own_binding is still empty when the signal arrives before the bindings are published.
        if (!own_binding.empty() && own_binding == current)
            WritePrivateProfileString(file, "SERVER", "String Binding", "None");
    }

    syslog(LOG_ERR, "session manager signalFunc() - Calling cleanup_sessions_once(1) to cleanup ALL sessions. \n");
    cleanup_sessions_once(1);
    syslog(LOG_ERR, "session manager signalFunc() - Returning from call to cleanup_sessions_once(1) \n");
    syslog(LOG_ERR, "session manager signalFunc() - Aborting the session manager process by calling exit(). \n");
    closelog();
    // _Exit runs no exit handlers or static destructors, which could pull objects from under
    // threads still running.
    std::_Exit(1);
}

} // namespace

bool start_signal_thread(const char *binding_file)
{
    pthread_t thread;
    // The thread keeps this pointer, so the string must last as long as the process; main passes
    // an argv entry.
    if (pthread_create(&thread, nullptr, signal_func, const_cast<char *>(binding_file)) != 0)
        return false;
    pthread_detach(thread);
    return true;
}

void remember_own_binding(const char *binding)
{
    std::lock_guard<std::mutex> g(binding_lock);
    own_binding = binding;
}
